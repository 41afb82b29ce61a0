#include "sudrik/hough_acc.h"

#include <cstring>
#include <vector>

#include "sudrik/hough_votes.h"

int hough_acc[hough_rows * hough_distances];

namespace {

// The positions of the edge bytes of the image being counted. They are kept
// from fill to fill, so memory is taken only when an image has more edge
// bytes than any before it.
std::vector<double> edge_xs;
std::vector<double> edge_ys;

}  // namespace

void fill_hough_acc(const IplImage* edges)
{
    // The kernels overwrite the rows they count into; the rest is cleared here.
    std::memset(hough_acc + hough_angles * hough_distances, 0,
                sizeof(int) * (hough_rows - hough_angles) * hough_distances);
    collect_edge_points(edges, edge_xs, edge_ys);
    static const auto count_votes = avx2_available() ? count_votes_avx2 : count_votes_portable;
    count_votes(edge_xs.data(), edge_ys.data(), static_cast<int>(edge_xs.size()),
                vote_cosines(), vote_sines(), hough_acc);
}
