// fill_hough_acc on random edge images, alignment bytes included: every
// vote lands in the table, and no more than one per angle and edge byte.

#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "sudrik/hough_acc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_input in{data, size};
    const int width = in.next_in(1, 700);
    const int height = in.next_in(1, 60);
    IplImage* edges = fuzz_image(in, width, height, 1, false);
    // Alignment bytes get values from the input too: they are counted.
    long edge_bytes = 0;
    for (int i = 0; i < edges->imageSize; ++i) {
        if (i % edges->widthStep >= width)
            edges->imageData[i] = static_cast<char>(in.next_byte());
        edge_bytes += edges->imageData[i] != 0;
    }
    fill_hough_acc(edges);
    long votes = 0;
    for (int cell = 0; cell < hough_rows * hough_distances; ++cell) {
        if (hough_acc[cell] < 0 || (cell >= hough_angles * hough_distances && hough_acc[cell] != 0))
            std::abort();
        votes += hough_acc[cell];
    }
    if (votes > edge_bytes * hough_angles)
        std::abort();
    release_fuzz_image(edges);
    return 0;
}
