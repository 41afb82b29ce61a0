#include "common/parallel.h"

#include <algorithm>

#include <atomic>
#include <memory>
#include <mutex>

#include <opencv2/core/parallel/parallel_backend.hpp>
#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include "common/tbb_loop.h"

namespace {

// The loops go to oneTBB from the thread that starts them, so that loops of
// several threads run side by side, oneTBB sharing its threads among them.
// Not through cv::parallel_for_: OpenCV runs only one of its loops at a time
// in a process and any other, from any thread, on its caller alone; nor
// through one arena of our own, whose one slot for outside threads would
// make the loops of several threads take turns. A process that shares its
// machine limits oneTBB as a whole (limit_parallel_threads).

thread_local bool loops_serial = false;
thread_local int loop_sharers = 1;

// Runs body over range on oneTBB's threads, or whole here.
template <class body_type>
void run_loop(int first, int end, bool here, const body_type& body)
{
    if (here || end - first <= 1) {
        body(first, end);
        return;
    }
    run_on_tbb(first, end,
               [](const void* data, int part_first, int part_end) {
                   (*static_cast<const body_type*>(data))(part_first, part_end);
               },
               &body);
}

// OpenCV's own loops (inside Canny, cvtColor, cornerHarris and the rest) go
// the same way: from their caller's thread to oneTBB, or whole on a thread
// whose loops run on it. Left to OpenCV, a worker's every Canny would wake
// all of oneTBB's threads for a few rows each and leave them spinning, a
// hundred thousand context switches over a short video.
class opencv_loops final : public cv::parallel::ParallelForAPI {
public:
    explicit opencv_loops(int threads) : threads_(threads) {}

    void parallel_for(int tasks, FN_parallel_for_body_cb_t body, void* data) override
    {
        run_loop(0, tasks, loops_serial || threads_ <= 1, [&](int first, int end) { body(first, end, data); });
    }
    int getThreadNum() const override { return std::max(0, tbb::this_task_arena::current_thread_index()); }
    int getNumThreads() const override { return threads_; }
    int setNumThreads(int threads) override
    {
        const int before = threads_;
        threads_ = std::max(1, threads);
        return before;
    }
    const char* getName() const override { return "viewers"; }

private:
    std::atomic<int> threads_;
};

}  // namespace

void take_over_opencv_loops()
{
    static std::once_flag once;
    std::call_once(once, [] {
        cv::parallel::setParallelForBackend(std::make_shared<opencv_loops>(std::max(1, cv::getNumThreads())));
    });
}

void run_loops_on_this_thread(bool serial) { loops_serial = serial; }

void share_loop_threads(int workers) { loop_sharers = std::max(1, workers); }

int loop_threads() { return loops_serial ? 1 : std::max(1, cv::getNumThreads() / loop_sharers); }

void parallel_loop(const cv::Range& range, const std::function<void(const cv::Range&)>& body, double work)
{
    run_loop(range.start, range.end, work < smallest_parallel_work || loop_threads() <= 1,
             [&](int first, int end) { body(cv::Range(first, end)); });
}

void limit_parallel_threads(int threads)
{
    static std::mutex mutex;
    static std::unique_ptr<tbb::global_control> limit;
    std::lock_guard<std::mutex> lock(mutex);
    threads = std::clamp(threads, 1, most_parallel_threads);
    cv::setNumThreads(threads);
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                  static_cast<size_t>(threads));
}
