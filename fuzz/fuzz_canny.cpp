// canny_into on random pictures, views into wider ones included, with
// random thresholds (NaN, infinite and beyond an int among them), either
// norm and any level this processor runs: the edges are cv::Canny's, and
// neither buffer is touched past its own pixels.

#include <cstdlib>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "fuzz/fuzz_input.h"
#include "sudrik/canny.h"

namespace {

// Thresholds the input can pick by number, beyond the ordinary ones it forms
// itself.
const double unusual_thresholds[] = {std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     1e12,
                                     -1e12,
                                     32767.5,
                                     0.0};
constexpr int unusual_count = sizeof unusual_thresholds / sizeof unusual_thresholds[0];

double next_threshold(fuzz_input& in)
{
    const int pick = in.next_in(0, 3 * unusual_count);
    if (pick < unusual_count)
        return unusual_thresholds[pick];
    // Whole, or a quarter over: the floors and the squares of the L2 norm.
    return in.next_in(-100, 2200) + 0.25 * in.next_in(0, 3);
}

simd_level next_level(fuzz_input& in)
{
    const simd_level level = static_cast<simd_level>(in.next_in(0, 2));
    return simd_level_available(level) ? level : simd_level::sse2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_input in{data, size};
    const int width = in.next_in(1, 200);
    const int height = in.next_in(1, 40);
    const int extra = in.next_in(0, 9);
    const int offset = in.next_in(0, extra);
    const double threshold1 = next_threshold(in), threshold2 = next_threshold(in);
    const bool l2 = in.next_byte() % 2 == 1;
    const simd_level level = next_level(in);
    // Pictures of small steps or of large ones (low_pixels), to reach both
    // weak and strong edges whatever the thresholds.
    const bool low_pixels = in.next_byte() % 2 == 1;
    IplImage* whole = fuzz_image(in, width + extra, height, 1, low_pixels);
    IplImage* edges = fuzz_image(in, width, height, 1, false);
    const cv::Mat gray = cv::cvarrToMat(whole)(cv::Rect(offset, 0, width, height));
    cv::Mat ours = cv::cvarrToMat(edges);
    canny_space space;
    canny_into(level, gray, ours, threshold1, threshold2, l2, space);
    cv::Mat expected;
    cv::Canny(gray, expected, threshold1, threshold2, 3, l2);
    if (cv::countNonZero(ours != expected) != 0 || !alignment_untouched(edges))
        std::abort();
    release_fuzz_image(whole);
    release_fuzz_image(edges);
    return 0;
}
