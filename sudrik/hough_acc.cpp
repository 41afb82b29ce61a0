#include "sudrik/hough_acc.h"

#include "common/parallel.h"

#include <cmath>
#include <cstring>

#include <opencv2/core.hpp>

#include "sudrik/hough_votes.h"
#include "sudrik/rounding.h"

int hough_acc[hough_rows * hough_distances];

int distances_to_hold(int width, int height)
{
    const double farthest = std::hypot(static_cast<double>(width - 1), static_cast<double>(height - 1));
    return round_to_int(farthest) + 1;
}

// The points' memory is kept for the thread, from image to image, as each
// pipeline keeps its own.
void fill_hough_acc(const IplImage* edges)
{
    thread_local edge_points points;
    count_hough_votes(edges, points, {hough_acc, hough_rows, hough_distances});
}

void count_hough_votes(const IplImage* edges, edge_points& points, const vote_table& table, int angles)
{
    // The count overwrites the rows it counts into; the rest is cleared here.
    const size_t row_cells = static_cast<size_t>(table.distances);
    std::memset(table.cells + angles * row_cells, 0, sizeof(int) * (table.rows - angles) * row_cells);
    collect_edge_points(edges, points);
    const simd_level level = best_simd_level();
    // Each angle's row is one thread's: the table comes out the same however
    // the angles are shared out.
    const double votes = static_cast<double>(points.count()) * angles;
    parallel_loop(cv::Range(0, angles), [&](const cv::Range& range) {
        count_votes_simd(level, points, range.start, range.end, table.cells, table.distances);
    }, votes);
}
