#pragma once

// The one hand-over between a viewer's window thread and the thread that
// works its steps. While a step is on screen the next one is worked on a
// thread of its own, so a key only has to show what is ready. The window
// takes a copy of what it is shown, so a step is lent only for its shows:
// one step's images serve the whole run. Only the window thread calls next()
// and release(); only the worker calls the work function.

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

template <class Step>
class work_ahead {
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
        changed_.wait(lock, [this] { return ready_; });
        ready_ = false;
        lent_ = true;
        if (failure_)
            std::rethrow_exception(failure_);
        return step_;
    }

    // Gives the lent step back; the worker starts on the one after it.
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lent_ = false;
        }
        changed_.notify_all();
    }

private:
    void run()
    {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return stop_ || (!ready_ && !lent_); });
                if (stop_)
                    return;
            }
            bool more = false;
            std::exception_ptr failure;
            try {
                more = work_(step_);
            } catch (...) {
                failure = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ready_ = true;
                failure_ = failure;
            }
            changed_.notify_all();
            if (!more || failure)
                return;
        }
    }

    std::function<bool(Step&)> work_;
    Step step_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;  // worked and not yet taken
    bool lent_ = false;   // in the window thread's hands
    bool stop_ = false;
    std::exception_ptr failure_;
    std::thread worker_;  // last: it starts once everything above exists
};
