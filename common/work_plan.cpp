#include "common/work_plan.h"

#include <algorithm>

#include <opencv2/core.hpp>

namespace {

// Workers beside the reading thread and FFmpeg's decoding threads, which
// want processors too.
constexpr int threads_left_for_reading = 2;
constexpr int most_workers = 12;

}  // namespace

work_plan plan_work(double pixels, double small_step_pixels)
{
    const int threads = std::max(1, cv::getNumThreads());
    if (pixels > small_step_pixels || threads <= threads_left_for_reading)
        return {1, false};
    return {std::clamp(threads - threads_left_for_reading, 1, most_workers), true};
}
