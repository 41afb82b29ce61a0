#pragma once

// Working buffers handed from call to call, so that a step allocates
// nothing once the first has run: one per call under way at once, each
// kept for the life of the pool. Safe from any threads.

#include <memory>
#include <mutex>
#include <vector>

template <class space>
class space_pool {
public:
    std::unique_ptr<space> take()
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (free_.empty())
            return std::make_unique<space>();
        std::unique_ptr<space> s = std::move(free_.back());
        free_.pop_back();
        return s;
    }
    void give_back(std::unique_ptr<space> s)
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        free_.push_back(std::move(s));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<space>> free_;
};

// Taken from a pool for one call, and given back at its end.
template <class space>
struct pooled {
    space_pool<space>& pool;
    std::unique_ptr<space> held = pool.take();
    ~pooled() { pool.give_back(std::move(held)); }
    space& operator*() { return *held; }
    space* operator->() { return held.get(); }
};
