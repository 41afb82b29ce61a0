// The 3 x 3 block corner responses on random images (views at any column of
// a wider one), whole and in stripes of random widths, at any instruction set
// the processor has, against OpenCV's own
// functions: every value bit for bit, the largest value returned, and no
// byte outside the image read.

#include <cstdlib>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "fuzz/fuzz_input.h"
#include "pelmar/block_response.h"

namespace {

void same_or_abort(const cv::Mat& ours, const cv::Mat& theirs)
{
    for (int y = 0; y < ours.rows; ++y)
        if (std::memcmp(ours.ptr(y), theirs.ptr(y), ours.cols * sizeof(float)) != 0)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_input in{data, size};
    const int width = in.next_in(1, 300);
    const int height = in.next_in(1, 60);
    const int first = in.next_in(0, 20);
    const bool harris = in.next_in(0, 1) == 1;
    const int border = in.next_in(0, 1) == 1 ? cv::BORDER_REPLICATE : cv::BORDER_DEFAULT;
    const double k = in.next_in(0, 1000) / 1000.0;
    const int stripe = in.next_in(1, 200);
    const auto level = static_cast<block_level>(in.next_in(0, static_cast<int>(best_block_level())));
    IplImage* image = fuzz_image(in, first + width, height, 1, false);
    const cv::Mat gray = cv::cvarrToMat(image).colRange(first, first + width);
    cv::Mat ours, striped, theirs;
    double largest = 0;
    if (harris) {
        largest = harris_3x3(gray, ours, k, border, cv::Range::all(), level);
        for (int c = 0; c < width; c += stripe)
            harris_3x3(gray, striped, k, border, cv::Range(c, std::min(width, c + stripe)), level);
        cv::cornerHarris(gray, theirs, 3, 3, k, border);
    } else {
        largest = min_eigen_3x3(gray, ours, border, cv::Range::all(), level);
        for (int c = 0; c < width; c += stripe)
            min_eigen_3x3(gray, striped, border, cv::Range(c, std::min(width, c + stripe)), level);
        cv::cornerMinEigenVal(gray, theirs, 3, 3, border);
    }
    same_or_abort(ours, theirs);
    same_or_abort(striped, theirs);
    double their_largest = 0;
    cv::minMaxLoc(theirs, nullptr, &their_largest);
    if (largest != their_largest)
        std::abort();
    release_fuzz_image(image);
    return 0;
}
