#include "export/background_writes.h"

#include <algorithm>
#include <cerrno>
#include <exception>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include "export/failure_reason.h"

namespace {

// Niceness added to the writing threads: the pipeline's own threads get
// about ten times their share of a busy processor.
constexpr int lower_priority = 10;
constexpr int lowest_priority = 19;

void lower_this_threads_priority()
{
    const auto thread_id = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, thread_id);
    if (errno == 0)
        setpriority(PRIO_PROCESS, thread_id, std::min(now + lower_priority, lowest_priority));
}

}  // namespace

int picture_threads() { return std::max(1, cv::getNumThreads()); }

background_writes::background_writes(int threads, size_t most_bytes)
    : queue_("viewer-png", threads, most_bytes, lower_this_threads_priority)
{
}

void background_writes::start(size_t bytes, std::function<std::string()> job,
                              std::function<std::string(const std::string&)> what_failed,
                              std::function<void(const std::string&)> done)
{
    queue_.push(bytes, [this, job = std::move(job), what_failed = std::move(what_failed), done = std::move(done)] {
        std::string error;
        try {
            error = job();
        } catch (...) {
            error = what_failed(failure_reason(std::current_exception()));
        }
        try {
            done(error);
        } catch (...) {
            if (error.empty())
                error = what_failed(failure_reason(std::current_exception()));
        }
        if (!error.empty())
            failed(error);
    });
}

void background_writes::failed(const std::string& error)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_.empty())
            return;
        error_ = error;
    }
    // Nothing more starts: what waits is dropped.
    queue_.drop_waiting();
}

std::string background_writes::finish()
{
    queue_.wait_idle();
    return error();
}

std::string background_writes::error()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}
