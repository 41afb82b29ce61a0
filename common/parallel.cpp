#include "common/parallel.h"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define TELL_SANITIZER(call) call
#else
#define TELL_SANITIZER(call)
#endif

namespace {

// The loops run in one arena of oneTBB's, with as many threads as OpenCV's
// own loops are given (cv::setNumThreads, for a process that shares its
// machine), fixed when the first loop runs. Not through cv::parallel_for_:
// OpenCV runs only one of its loops at a time in a process and any other,
// from any thread, on its caller alone, which would leave one of two
// pipelines working side by side with one thread.
tbb::task_arena& loop_arena()
{
    static tbb::task_arena arena(std::max(1, cv::getNumThreads()));
    return arena;
}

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

}  // namespace

void parallel_loop(const cv::Range& range, const std::function<void(const cv::Range&)>& body, double work)
{
    if (work < smallest_parallel_work || range.size() <= 1 || cv::getNumThreads() <= 1) {
        body(range);
        return;
    }
    const told_body told{&body};
    TELL_SANITIZER(__tsan_release(told.fork()));
    loop_arena().execute([&] { tbb::parallel_for(tbb::blocked_range<int>(range.start, range.end), told); });
    TELL_SANITIZER(__tsan_acquire(told.join()));
}
