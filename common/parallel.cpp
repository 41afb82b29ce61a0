#include "common/parallel.h"

#include <algorithm>

#include <memory>
#include <mutex>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define TELL_SANITIZER(call) call
#else
#define TELL_SANITIZER(call)
#endif

namespace {

// The loops go to oneTBB from the thread that starts them, so that loops of
// several threads run side by side, oneTBB sharing its threads among them.
// Not through cv::parallel_for_: OpenCV runs only one of its loops at a time
// in a process and any other, from any thread, on its caller alone; nor
// through one arena of our own, whose one slot for outside threads would
// make the loops of several threads take turns. A process that shares its
// machine limits oneTBB as a whole (limit_parallel_threads).

// The body's own address stands for the fork and the next byte for the
// join: a part acquires the fork before it reads anything of the loop's.
struct told_body {
    const std::function<void(const cv::Range&)>* body;

    void operator()(const tbb::blocked_range<int>& part) const
    {
        TELL_SANITIZER(__tsan_acquire(fork()));
        (*body)(cv::Range(part.begin(), part.end()));
        TELL_SANITIZER(__tsan_release(join()));
    }
    void* fork() const { return const_cast<told_body*>(this); }
    void* join() const { return reinterpret_cast<char*>(const_cast<told_body*>(this)) + 1; }
};

thread_local bool loops_serial = false;

}  // namespace

void run_loops_on_this_thread(bool serial) { loops_serial = serial; }

void parallel_loop(const cv::Range& range, const std::function<void(const cv::Range&)>& body, double work)
{
    if (loops_serial || work < smallest_parallel_work || range.size() <= 1 || cv::getNumThreads() <= 1) {
        body(range);
        return;
    }
    const told_body told{&body};
    TELL_SANITIZER(__tsan_release(told.fork()));
    tbb::parallel_for(tbb::blocked_range<int>(range.start, range.end), told);
    TELL_SANITIZER(__tsan_acquire(told.join()));
}

void limit_parallel_threads(int threads)
{
    static std::mutex mutex;
    static std::unique_ptr<tbb::global_control> limit;
    std::lock_guard<std::mutex> lock(mutex);
    threads = std::max(1, threads);
    cv::setNumThreads(threads);
    limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                  static_cast<size_t>(threads));
}
