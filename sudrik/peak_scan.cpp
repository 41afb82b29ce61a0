#include "sudrik/peak_scan.h"

#include "common/parallel.h"

#include <algorithm>

#include <opencv2/core.hpp>

#include "sudrik/hough_acc.h"
#include "sudrik/line_renderer.h"

namespace {

constexpr int narrowest_stripe = 32;  // columns
constexpr int block_cells = 32;        // cells of the vote table asked at once

}  // namespace

// A few hundred of the viewer's table's 288,000 cells are drawn: a block of
// cells is first asked, in one vectorised comparison, whether any is, and
// only such a block is walked cell by cell, in scan order.
void find_peaks(const int* table, int above, std::vector<hough_peak>& peaks, int rows, int distances)
{
    const int cells = rows * distances;
    peaks.clear();
    int first = 0;
    for (; first + block_cells <= cells; first += block_cells) {
        bool any = false;
        for (int i = 0; i < block_cells; ++i)
            any |= table[first + i] > above;
        if (any)
            for (int i = first; i < first + block_cells; ++i)
                if (table[i] > above)
                    peaks.push_back({i / distances, i % distances, table[i]});
    }
    for (int i = first; i < cells; ++i)
        if (table[i] > above)
            peaks.push_back({i / distances, i % distances, table[i]});
}

void paint_lines(IplImage* frame, const std::vector<hough_peak>& peaks)
{
    if (peaks.empty())
        return;
    struct placed_line {
        hough_line line;
        column_span span;
    };
    std::vector<placed_line> lines;
    lines.reserve(peaks.size());
    double painted_columns_in_all = 0;
    for (const hough_peak& p : peaks) {
        const hough_line line = hough_line_of(static_cast<unsigned>(p.distance), static_cast<unsigned>(p.angle));
        const column_span span = painted_columns(line, frame->width, frame->height);
        if (span.first < span.end) {
            lines.push_back({line, span});
            painted_columns_in_all += span.end - span.first;
        }
    }
    // A column's pixels are painted by one thread, every line in order, so
    // each pixel ends as the sequential painting leaves it.
    const int threads = loop_threads();
    const int width = threads == 1 ? frame->width : std::max(narrowest_stripe, frame->width / (4 * threads) + 1);
    const int stripes = (frame->width + width - 1) / width;
    parallel_loop(cv::Range(0, stripes), [&](const cv::Range& range) {
        for (int s = range.start; s < range.end; ++s) {
            const int first = s * width, last = std::min(frame->width, first + width);
            for (const placed_line& l : lines)
                draw_hough_line_span(frame, l.line, l.span, first, last);
        }
    }, painted_columns_in_all);
}
