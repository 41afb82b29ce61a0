#include "common/tbb_loop.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "common/parallel.h"

#if defined(VIEWERS_TELL_TSAN)
#include <sanitizer/tsan_interface.h>
#define TELL_SANITIZER(call) call
#else
#define TELL_SANITIZER(call)
#endif

void run_on_tbb(int first, int end, void (*body)(const void* data, int first, int end), const void* data)
{
    // What the caller wrote before the loop is seen by every part, and what
    // the parts wrote is seen by the caller after it.
    [[maybe_unused]] char fork_and_join[2];
    TELL_SANITIZER(__tsan_release(&fork_and_join[0]));
    tbb::parallel_for(tbb::blocked_range<int>(first, end), [&](const tbb::blocked_range<int>& part) {
        TELL_SANITIZER(__tsan_acquire(&fork_and_join[0]));
        body(data, part.begin(), part.end());
        TELL_SANITIZER(__tsan_release(&fork_and_join[1]));
    });
    TELL_SANITIZER(__tsan_acquire(&fork_and_join[1]));
}

namespace {

// How long start_loop_threads waits for threads that do not come (a limit
// on the process's threads): the run goes on with those that did.
constexpr auto longest_thread_start = std::chrono::seconds(2);

}  // namespace

void start_loop_threads()
{
    const int threads = tbb::this_task_arena::max_concurrency();
    if (threads <= 1)
        return;
    // One part a thread, each held until every thread holds one, so that no
    // thread takes two and every one of them is started.
    std::atomic<int> arrived{0};
    const auto deadline = std::chrono::steady_clock::now() + longest_thread_start;
    tbb::parallel_for(
        0, threads, 1,
        [&](int) {
            arrived.fetch_add(1);
            while (arrived.load() < threads && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        },
        tbb::simple_partitioner());
}
