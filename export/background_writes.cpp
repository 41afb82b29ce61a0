/*
 * Runs each picture's job on a low-priority queue and reduces its outcome to one error string. A
 * throw becomes a line on the worker itself, and the first line is kept under the mutex and has
 * the waiting jobs dropped.
 */
#include "export/background_writes.h"

#include <algorithm>
#include <cerrno>
#include <exception>


#include <opencv2/core.hpp>

#include "common/threads.h"
#include "export/failure_reason.h"

namespace {

// Niceness added to the writing threads: below the steps' workers too.
constexpr int lower_priority = 10;

}  // namespace

int picture_threads() { return std::max(1, cv::getNumThreads()); }

background_writes::background_writes(int threads, size_t most_bytes)
    : queue_("viewer-png", threads, most_bytes, [] { lower_this_threads_priority(lower_priority); })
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
            // What done throws counts only after a job that succeeded; a job's own error line is
            // not replaced.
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
        // The lock ends with this block, so mutex_ is not held during the call into queue_.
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
    // Waiting comes first, since a job still running could yet record the first error.
    queue_.wait_idle();
    return error();
}

std::string background_writes::error()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}
