#include "sudrik/hough_acc.h"

#include "common/parallel.h"

#include <cstring>

#include <opencv2/core.hpp>

#include "sudrik/hough_votes.h"

int hough_acc[hough_rows * hough_distances];

namespace {

// The edge points of the image being counted. They are kept from fill to
// fill, so memory is taken only when an image has more edge bytes than any
// before it.
edge_points points;

}  // namespace

void fill_hough_acc(const IplImage* edges)
{
    // The count overwrites the rows it counts into; the rest is cleared here.
    std::memset(hough_acc + hough_angles * hough_distances, 0,
                sizeof(int) * (hough_rows - hough_angles) * hough_distances);
    collect_edge_points(edges, points);
    const simd_level level = best_simd_level();
    // Each angle's row is one thread's: the table comes out the same however
    // the angles are shared out.
    parallel_loop(cv::Range(0, hough_angles), [&](const cv::Range& angles) {
        count_votes_simd(level, points, angles.start, angles.end, hough_acc);
    });
}
