/*
 * Runs queued jobs on a fixed set of threads, with one mutex over the queue, the weight and the
 * flags. push() adds a job's weight and wakes a worker; run() gives the weight back after the job
 * and wakes those waiting for room or for idleness.
 */
#include "export/thread_queue.h"

#include <algorithm>

#include "common/threads.h"

thread_queue::thread_queue(const char* name, int threads, size_t most_weight, std::function<void()> at_start)
    : most_weight_(most_weight)
{
    try {
        for (int t = 0; t < std::max(1, threads); ++t)
            threads_.emplace_back([this, name, at_start] {
                name_this_thread(name);
                run(at_start);
            });
    } catch (...) {
        // A thread that cannot be started (memory or threads running out):
        // those started must end before their queue goes, or the process aborts.
        stop_and_join();
        throw;
    }
}

thread_queue::~thread_queue() { stop_and_join(); }

void thread_queue::stop_and_join()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before drop_waiting() wakes the workers: one that finds the queue empty and this
        // flag unset goes back to sleep.
        stopping_ = true;
    }
    drop_waiting();
    for (std::thread& t : threads_)
        t.join();
    threads_.clear();
}

bool thread_queue::push(size_t weight, std::function<void()> job)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // With a bound of 100 and 80 under way, a job of 20 goes and one of 30 waits; one of 500 goes
    // once the weight is 0.
    room_.wait(lock, [&] { return weight_ == 0 || weight_ + weight <= most_weight_ || refusing_; });
    if (refusing_)
        return false;
    weight_ += weight;
    queue_.push_back({weight, std::move(job)});
    lock.unlock();
    work_.notify_one();
    return true;
}

void thread_queue::drop_waiting()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refusing_ = true;
        // Only waiting jobs give their weight back here; run() does so for those under way.
        for (const queued& dropped : queue_)
            weight_ -= dropped.weight;
        queue_.clear();
    }
    work_.notify_all();
    room_.notify_all();
}

void thread_queue::run(const std::function<void()>& at_start)
{
    if (at_start)
        at_start();
    for (;;) {
        queued item;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this] { return !queue_.empty() || stopping_; });
            if (queue_.empty())
                return;
            item = std::move(queue_.front());
            queue_.pop_front();
            // Counted under the lock that took the job off the queue, so wait_idle() can't miss it
            // between the two.
            ++under_way_;
        }
        item.job();
        item.job = nullptr;  // what it holds goes before its weight is given back
        {
            std::lock_guard<std::mutex> lock(mutex_);
            weight_ -= item.weight;
            --under_way_;
        }
        room_.notify_all();
    }
}

void thread_queue::wait_idle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return queue_.empty() && under_way_ == 0; });
}
