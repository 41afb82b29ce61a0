// fill_hough_acc on random edge images, alignment bytes included, and the
// same count into a table of a random width: the table is, cell for cell,
// the plain formula's, whatever points pair up.

#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "sudrik/hough_acc.h"
#include "sudrik/hough_votes.h"
#include "sudrik/line_geometry.h"

// Wide enough that the frames' farthest votes (760 px) fall either side.
constexpr int widest_fuzzed = 1200;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_input in{data, size};
    const int width = in.next_in(1, 700);
    const int height = in.next_in(1, 60);
    const bool viewers = in.next_byte() % 2 == 0;
    const int distances = viewers ? hough_distances : in.next_in(1, widest_fuzzed);
    IplImage* edges = fuzz_image(in, width, height, 1, false);
    // Alignment bytes get values from the input too: they are counted.
    for (int i = 0; i < edges->imageSize; ++i)
        if (i % edges->widthStep >= width)
            edges->imageData[i] = static_cast<char>(in.next_byte());
    std::vector<int> own(static_cast<size_t>(hough_angles) * distances, -1);
    edge_points points;
    if (viewers)
        fill_hough_acc(edges);
    else
        count_hough_votes(edges, points, {own.data(), hough_angles, distances});
    const int* table = viewers ? hough_acc : own.data();
    const int rows = viewers ? hough_rows : hough_angles;
    std::vector<int> expected(static_cast<size_t>(rows) * distances, 0);
    for (int i = 0; i < edges->imageSize; ++i) {
        if (edges->imageData[i] == 0)
            continue;
        const int x = i % edges->widthStep, y = i / edges->widthStep;
        for (int k = 0; k < hough_angles; ++k) {
            const int cell = vote_cell(x, y, vote_cosines()[k], vote_sines()[k], distances);
            if (cell < distances)
                ++expected[static_cast<size_t>(k) * distances + cell];
        }
    }
    for (size_t cell = 0; cell < expected.size(); ++cell)
        if (table[cell] != expected[cell])
            std::abort();
    release_fuzz_image(edges);
    return 0;
}
