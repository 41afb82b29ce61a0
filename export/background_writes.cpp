#include "export/background_writes.h"

background_writes::background_writes(int most_waiting)
    : arena_(tbb::task_arena::automatic, 1, tbb::task_arena::priority::low), most_waiting_(most_waiting)
{
}

background_writes::~background_writes()
{
    arena_.execute([this] { group_.wait(); });
}

void background_writes::start(std::function<std::string()> job)
{
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return waiting_ < most_waiting_; });
        if (!error_.empty())
            return;
        ++waiting_;
    }
    arena_.execute([&] {
        group_.run([this, job = std::move(job)] {
            std::string error = job();
            std::lock_guard<std::mutex> lock(mutex_);
            if (error_.empty())
                error_ = std::move(error);
            --waiting_;
            done_.notify_all();
        });
    });
}

std::string background_writes::finish()
{
    arena_.execute([this] { group_.wait(); });
    return error();
}

std::string background_writes::error()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}
