#include "common/tbb_loop.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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
