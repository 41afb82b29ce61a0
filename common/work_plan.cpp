#include "common/work_plan.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include <opencv2/core.hpp>

#include "common/parallel.h"

namespace {

// Threads left beside the workers for the reading thread and FFmpeg's
// decoding threads, which the run waits on too.
constexpr int threads_left_for_reading = 2;
constexpr int most_small_workers = 12;
// Measured on the corner viewer's 1080p pairs, each whole on its worker's
// thread: five at once take a sixth less processor time than three that share
// their loops, and a twentieth less wall time, at the same peak memory; six
// are a little faster but take 45 MB more.
constexpr int most_middle_workers = 5;

std::mutex plan_mutex;
std::optional<work_plan> overridden;
work_plan last_plan{1, false};

work_plan chosen(double pixels, const work_sizes& sizes)
{
    const int threads = std::max(1, cv::getNumThreads());
    if (threads <= threads_left_for_reading) {
        // On one or two processors, one step whole on each processor beside
        // the reading beats one step whose loops take both (by a tenth to a
        // fifth at 960 x 540 and 1920 x 1080); a large step is still worked
        // alone.
        if (pixels <= sizes.middle_pixels)
            return {threads, true};
        return {1, false};
    }
    const int beside_reading = threads - threads_left_for_reading;
    if (pixels <= sizes.small_pixels)
        return {std::min(beside_reading, most_small_workers), true};
    if (pixels <= sizes.middle_pixels)
        return {std::min(beside_reading, most_middle_workers), true};
    return {std::clamp(sizes.large_workers, 1, beside_reading), false};
}

}  // namespace

work_plan plan_work(double pixels, const work_sizes& sizes)
{
    std::lock_guard<std::mutex> lock(plan_mutex);
    last_plan = overridden ? *overridden : chosen(pixels, sizes);
    return last_plan;
}

work_plan last_work_plan()
{
    std::lock_guard<std::mutex> lock(plan_mutex);
    return last_plan;
}

void override_work_plan(const work_plan* plan)
{
    std::lock_guard<std::mutex> lock(plan_mutex);
    overridden = plan != nullptr ? std::optional<work_plan>(*plan) : std::nullopt;
}

void plan_this_workers_loops(const work_plan& plan)
{
    run_loops_on_this_thread(plan.serial_loops);
    share_loop_threads(plan.workers);
}
