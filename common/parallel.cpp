#include "common/parallel.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#define TELL_SANITIZER(call) call
#else
#define TELL_SANITIZER(call)
#endif

namespace {

// The body's own address stands for the fork and the next byte for the
// join: a part acquires the fork before it reads anything of the loop's.
class told_body : public cv::ParallelLoopBody {
public:
    explicit told_body(const std::function<void(const cv::Range&)>& body) : body_(&body) {}

    void operator()(const cv::Range& part) const override
    {
        TELL_SANITIZER(__tsan_acquire(fork()));
        (*body_)(part);
        TELL_SANITIZER(__tsan_release(join()));
    }

    void* fork() const { return const_cast<told_body*>(this); }
    void* join() const { return reinterpret_cast<char*>(const_cast<told_body*>(this)) + 1; }

private:
    const std::function<void(const cv::Range&)>* body_;
};

}  // namespace

void parallel_loop(const cv::Range& range, const std::function<void(const cv::Range&)>& body, double work)
{
    if (work < smallest_parallel_work || range.size() <= 1) {
        body(range);
        return;
    }
    const told_body told(body);
    TELL_SANITIZER(__tsan_release(told.fork()));
    cv::parallel_for_(range, told);
    TELL_SANITIZER(__tsan_acquire(told.join()));
}
