#include "export/background_writes.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <new>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include "export/failure_reason.h"

namespace {

// Niceness added to the writing threads: the pipeline's own threads get
// about ten times their share of a busy processor.
constexpr int lower_priority = 10;

void lower_this_threads_priority()
{
    const auto thread_id = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, thread_id);
    if (errno == 0)
        setpriority(PRIO_PROCESS, thread_id, std::min(now + lower_priority, 19));
}

}  // namespace

int picture_threads() { return std::max(1, cv::getNumThreads()); }

background_writes::background_writes(int threads, size_t most_bytes) : most_bytes_(most_bytes)
{
    for (int t = 0; t < std::max(1, threads); ++t)
        threads_.emplace_back([this] { run(); });
}

background_writes::~background_writes()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void background_writes::start(size_t bytes, std::function<std::string()> job,
                              std::function<std::string(const std::string&)> what_failed,
                              std::function<void(const std::string&)> done)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return bytes_ == 0 || bytes_ + bytes <= most_bytes_ || !error_.empty(); });
    if (!error_.empty() || stopping_)
        return;
    bytes_ += bytes;
    queue_.push_back({bytes, std::move(job), std::move(what_failed), std::move(done)});
    changed_.notify_all();
}

void background_writes::run()
{
    lower_this_threads_priority();
    for (;;) {
        queued item;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
            if (queue_.empty())
                return;
            item = std::move(queue_.front());
            queue_.pop_front();
            ++under_way_;
        }
        std::string error;
        try {
            error = item.job();
        } catch (...) {
            error = item.what_failed(failure_reason(std::current_exception()));
        }
        item.job = nullptr;  // its copies go before the picture's bytes are given back
        try {
            item.done(error);
        } catch (...) {
            if (error.empty())
                error = item.what_failed(failure_reason(std::current_exception()));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (error_.empty() && !error.empty()) {
                error_ = std::move(error);
                // Nothing more starts: what waits is dropped.
                for (const queued& dropped : queue_)
                    bytes_ -= dropped.bytes;
                queue_.clear();
            }
            bytes_ -= item.bytes;
            --under_way_;
        }
        changed_.notify_all();
    }
}

std::string background_writes::finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && under_way_ == 0; });
    return error_;
}

std::string background_writes::error()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}
