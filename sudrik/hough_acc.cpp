#include "sudrik/hough_acc.h"

#include "common/parallel.h"

#include <cstring>

#include <opencv2/core.hpp>

#include "sudrik/hough_votes.h"

int hough_acc[hough_rows * hough_distances];

// The points' memory is kept for the thread, from image to image, as each
// pipeline keeps its own.
void fill_hough_acc(const IplImage* edges)
{
    thread_local edge_points points;
    count_hough_votes(edges, points, hough_acc);
}

void count_hough_votes(const IplImage* edges, edge_points& points, int* table, int angles)
{
    // The count overwrites the rows it counts into; the rest is cleared here.
    std::memset(table + angles * hough_distances, 0, sizeof(int) * (hough_rows - angles) * hough_distances);
    collect_edge_points(edges, points);
    const simd_level level = best_simd_level();
    // Each angle's row is one thread's: the table comes out the same however
    // the angles are shared out.
    const double votes = static_cast<double>(points.count()) * angles;
    parallel_loop(cv::Range(0, angles), [&](const cv::Range& range) {
        count_votes_simd(level, points, range.start, range.end, table);
    }, votes);
}
