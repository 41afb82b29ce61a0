/*
 * Runs the viewer's vote count and line painting on plain arrays: strided bytes are first packed
 * into an image the shared counter takes, and a finished table goes through peak search to
 * painting.
 */
#include "sudrik/line_arrays.h"

#include <cstring>

#include "common/image.h"
#include "sudrik/hough_acc.h"
#include "sudrik/hough_votes.h"
#include "sudrik/peak_scan.h"

std::vector<int> hough_votes_of(const unsigned char* pixels, int rows, int columns, std::ptrdiff_t row_step,
                                std::ptrdiff_t column_step, int angles, int distances)
{
    // The cast comes first so the cell count is multiplied as size_t, not int. An empty picture
    // returns these zeros.
    std::vector<int> votes(static_cast<size_t>(angles) * distances, 0);
    if (rows <= 0 || columns <= 0)
        return votes;
    // An image of the picture's bytes; fit_image clears its alignment bytes,
    // which count as stored bytes but, being 0, cast no vote.
    owned_image edges;
    fit_image(edges, cvSize(columns, rows), IPL_DEPTH_8U, 1);
    for (int r = 0; r < rows; ++r) {
        auto* row = reinterpret_cast<unsigned char*>(edges->imageData) + static_cast<std::ptrdiff_t>(r) * edges->widthStep;
        // Steps are signed byte distances: with row_step -640, row 2 starts 1280 bytes before
        // pixels.
        const unsigned char* from = pixels + r * row_step;
        if (column_step == 1)
            std::memcpy(row, from, static_cast<size_t>(columns));
        else
            for (int c = 0; c < columns; ++c)
                row[c] = from[c * column_step];
    }
    edge_points points;
    count_hough_votes(edges.get(), points, {votes.data(), angles, distances}, angles);
    return votes;
}

// The bare pointer carries no size, so angles and distances must be the shape votes was counted
// with.
void paint_lines_of_votes(IplImage* frame, const int* votes, int angles, int distances, int above)
{
    std::vector<hough_peak> peaks;
    find_peaks(votes, above, peaks, angles, distances);
    paint_lines(frame, peaks);
}
