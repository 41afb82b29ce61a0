// fill_hough_acc on random edge images, alignment bytes included: the table
// is, cell for cell, the plain formula's, whatever points pair up.

#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "sudrik/hough_acc.h"
#include "sudrik/hough_votes.h"
#include "sudrik/line_geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_input in{data, size};
    const int width = in.next_in(1, 700);
    const int height = in.next_in(1, 60);
    IplImage* edges = fuzz_image(in, width, height, 1, false);
    // Alignment bytes get values from the input too: they are counted.
    for (int i = 0; i < edges->imageSize; ++i)
        if (i % edges->widthStep >= width)
            edges->imageData[i] = static_cast<char>(in.next_byte());
    fill_hough_acc(edges);
    std::vector<int> expected(hough_rows * hough_distances, 0);
    for (int i = 0; i < edges->imageSize; ++i) {
        if (edges->imageData[i] == 0)
            continue;
        const int x = i % edges->widthStep, y = i / edges->widthStep;
        for (int k = 0; k < hough_angles; ++k) {
            const int cell = vote_cell(x, y, vote_cosines()[k], vote_sines()[k]);
            if (cell < hough_distances)
                ++expected[k * hough_distances + cell];
        }
    }
    for (int cell = 0; cell < hough_rows * hough_distances; ++cell)
        if (hough_acc[cell] != expected[cell])
            std::abort();
    release_fuzz_image(edges);
    return 0;
}
