#include "sudrik/hough_acc.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sudrik/hough_votes.h"

int hough_acc[hough_rows * hough_distances];

namespace {

struct angle_table {
    double cosines[hough_angles];
    double sines[hough_angles];
};

// cos and sin of each whole degree, computed once with the standard library.
const angle_table& angles()
{
    static const angle_table table = [] {
        angle_table t;
        for (int k = 0; k < hough_angles; ++k) {
            const double theta = k * degrees_to_radians;
            t.cosines[k] = std::cos(theta);
            t.sines[k] = std::sin(theta);
        }
        return t;
    }();
    return table;
}

// The positions of the edge bytes of the image being counted. They are kept
// from fill to fill, so memory is taken only when an image has more edge
// bytes than any before it.
std::vector<double> edge_xs;
std::vector<double> edge_ys;

void add_point(int x, int y)
{
    edge_xs.push_back(x);
    edge_ys.push_back(y);
}

// Edge images are mostly zero: eight bytes are tested at once and skipped
// together when all are zero.
void collect_edge_points(const IplImage* edges)
{
    edge_xs.clear();
    edge_ys.clear();
    const int step = edges->widthStep;
    for (int y = 0; y < edges->height; ++y) {
        const unsigned char* row = reinterpret_cast<const unsigned char*>(edges->imageData)
                                   + static_cast<long>(y) * step;
        int x = 0;
        for (; x + 8 <= step; x += 8) {
            std::uint64_t word;
            std::memcpy(&word, row + x, sizeof word);
            if (word == 0)
                continue;
            for (int b = 0; b < 8; ++b)
                if (row[x + b] != 0)
                    add_point(x + b, y);
        }
        for (; x < step; ++x)
            if (row[x] != 0)
                add_point(x, y);
    }
}

}  // namespace

void fill_hough_acc(const IplImage* edges)
{
    // The kernels overwrite the rows they count into; the rest is cleared here.
    std::memset(hough_acc + hough_angles * hough_distances, 0,
                sizeof(int) * (hough_rows - hough_angles) * hough_distances);
    collect_edge_points(edges);
    static const auto count_votes = avx2_available() ? count_votes_avx2 : count_votes_portable;
    count_votes(edge_xs.data(), edge_ys.data(), static_cast<int>(edge_xs.size()),
                angles().cosines, angles().sines, hough_acc);
}
