// draw_hough_line with angles 0 to 134, distances 0 to 799 and frames from
// 1 x 1 to 5000 x 100: nothing outside the frame's pixels may be written.

#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "sudrik/line_renderer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_input in{data, size};
    const unsigned angle = static_cast<unsigned>(in.next_in(0, 134));
    const unsigned distance = static_cast<unsigned>(in.next_in(0, 799));
    const int width = in.next_in(1, 5000);
    const int height = in.next_in(1, 100);
    fuzz_input blank{nullptr, 0};  // pixels all 0
    IplImage* frame = fuzz_image(blank, width, height, 3, false);
    draw_hough_line(frame, distance, angle);
    if (!alignment_untouched(frame))
        std::abort();
    release_fuzz_image(frame);
    return 0;
}
