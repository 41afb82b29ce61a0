#include "export/file_flushes.h"

#include <algorithm>

#include "export/output_files.h"

namespace {

constexpr size_t most_waiting = 64;  // open files

}  // namespace

file_flushes::file_flushes(int threads)
{
    for (int t = 0; t < std::max(1, threads); ++t)
        threads_.emplace_back([this] { run(); });
}

file_flushes::~file_flushes()
{
    finish();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void file_flushes::start(int fd, std::string final_path, std::function<void(const std::string&)> done)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < most_waiting; });
    queue_.push_back({fd, std::move(final_path), std::move(done)});
    changed_.notify_all();
}

void file_flushes::run()
{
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
        changed_.notify_all();
        const std::string error = put_in_place(item.fd, item.final_path, true);
        try {
            item.done(error);
        } catch (...) {
            // done only notes the outcome; nothing of it may end a thread
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --under_way_;
        }
        changed_.notify_all();
    }
}

void file_flushes::finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && under_way_ == 0; });
}
