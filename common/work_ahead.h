#pragma once

// The one hand-over between a viewer's window thread and the thread that
// works its steps. While a step is on screen the next one is worked on a
// thread of its own, so a key only has to show what is ready. The window
// takes a copy of what it is shown, so a step is lent only for its shows:
// one step's images serve the whole run. A caller that holds a step longer
// (the export, while it copies the pictures out) gives the worker a second
// step to work into meanwhile. One thread at a time calls next(),
// wait_ready() and release() (the lending side: callers on several threads
// take turns under a lock of their own, as the Python iterators do); only
// the worker calls the work function.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "common/threads.h"

template <class Step, int buffers = 1>
class work_ahead {
    static_assert(buffers == 1 || buffers == 2, "one step ahead, with one buffer or two");

public:
    // work(step) fills step with the next step of the run and returns
    // whether another step may follow. It starts at once, on the worker.
    explicit work_ahead(std::function<bool(Step&)> work)
        : work_(std::move(work)), worker_([this] { run(); })
    {
    }

    // Stops the worker: a step it is working on is finished and dropped.
    ~work_ahead()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    work_ahead(const work_ahead&) = delete;
    work_ahead& operator=(const work_ahead&) = delete;

    // Waits until the next step is ready and lends it out. The step for which
    // work returned false is the last: next() is not called after it. What
    // the work function threw is thrown here.
    Step& next()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return ready_ != none; });
        lent_ = ready_;
        ready_ = none;
        changed_.notify_all();
        if (failure_)
            std::rethrow_exception(failure_);
        return steps_[lent_];
    }

    // Waits at most timeout for the next step to be ready, for a caller that
    // must look up from time to time (a Python thread checking for Ctrl-C).
    // Returns whether next() will return at once.
    template <class Rep, class Period>
    bool wait_ready(std::chrono::duration<Rep, Period> timeout)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return ready_ != none; });
    }

    // Gives the lent step back; the worker starts on the one after it.
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lent_ = none;
        }
        changed_.notify_all();
    }

private:
    static constexpr int none = -1;

    // Works each step into a buffer that is neither lent nor waiting to be
    // taken; with one buffer, that is once the last step is given back.
    void run()
    {
        name_this_thread("viewer-ahead");
        for (int buffer = 0;; buffer = (buffer + 1) % buffers) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || (ready_ == none && lent_ != buffer); });
                if (stop_)
                    return;
            }
            bool more = false;
            std::exception_ptr failure;
            try {
                more = work_(steps_[buffer]);
            } catch (...) {
                failure = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ready_ = buffer;
                failure_ = failure;
            }
            changed_.notify_all();
            if (!more || failure)
                return;
        }
    }

    std::function<bool(Step&)> work_;
    Step steps_[buffers];
    std::mutex mutex_;
    std::condition_variable changed_;
    int ready_ = none;  // the buffer worked and not yet taken
    int lent_ = none;   // the buffer in the lending thread's hands
    bool stop_ = false;
    std::exception_ptr failure_;
    std::thread worker_;  // last: it starts once everything above exists
};
