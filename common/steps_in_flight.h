#pragma once

// Steps worked by several threads at once, each step whole by one thread,
// given out strictly in the order of the steps: for work whose steps need
// nothing from each other (the line viewer's frames, the corner viewer's
// detections). A step is claimed in order, under one lock (claim() takes
// what the step needs from its source: its frames, in the video's order),
// then worked outside it. The steps in flight are bounded by the slots, and
// each slot's step is reused from step to step, so memory is taken once.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/threads.h"

// How much lower the workers' priority is than the rest of the process's.
constexpr int worker_niceness = 5;

template <class Step>
class steps_in_flight {
public:
    // claim(step, worker) readies step for the next step of the run, or,
    // returning false, says the run ends there (step then says how); it runs
    // under the lock that orders the steps. work(step, worker) works a
    // claimed step on worker's thread (worker: 0 to workers - 1, for state of
    // the worker's own). Nothing runs until start().
    steps_in_flight(std::function<bool(Step&, int)> claim, std::function<void(Step&, int)> work)
        : claim_(std::move(claim)), work_(std::move(work))
    {
    }

    // Starts the workers, once, from the thread that calls next(); slots is
    // at least workers. After stop() it starts none.
    void start(int workers, int slots)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return;
        slots_ = std::vector<slot>(static_cast<size_t>(std::max(slots, workers)));
        for (int w = 0; w < workers; ++w)
            threads_.emplace_back([this, w] { run(w); });
    }

    ~steps_in_flight() { end(); }

    // Stops the workers and waits for them: the steps under way are finished
    // (or given up, see stopping()) and dropped. While it waits the workers
    // may still ask stopping(), so their owner calls it before letting go.
    void end()
    {
        stop();
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
    }

    // From any thread: nothing more is claimed, next() no longer waits, and
    // the work under way may give up where it next asks stopping().
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;  // set under the lock, for the waits below
        }
        changed_.notify_all();
    }

    bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

    steps_in_flight(const steps_in_flight&) = delete;
    steps_in_flight& operator=(const steps_in_flight&) = delete;

    // The next step in order, lent until release(); waits for it, or null
    // once stopped. The step whose claim returned false is the last: next()
    // is not called after it. What claim or work threw is thrown here, in
    // the step's turn.
    Step* next()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopping_)
            return nullptr;
        slot& s = slots_[static_cast<size_t>(given_ % static_cast<long>(slots_.size()))];
        changed_.wait(lock, [&] { return stopping_ || s.state == slot::done; });
        // Once stopped, a step marked done may be one its work gave up.
        if (stopping_)
            return nullptr;
        if (s.failure)
            std::rethrow_exception(s.failure);
        return &s.step;
    }

    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slots_[static_cast<size_t>(given_ % static_cast<long>(slots_.size()))].state = slot::free;
            ++given_;
        }
        changed_.notify_all();
    }

private:
    struct slot {
        enum { free, claimed, done } state = free;
        Step step;
        std::exception_ptr failure;
    };

    void run(int worker)
    {
        name_this_thread("viewer-step");
        // Below the reading and the hand-over, which the run waits on in
        // order: many workers must not starve the frames they work.
        lower_this_threads_priority(worker_niceness);
        for (;;) {
            slot* s = nullptr;
            bool more = false;
            {
                // One claim at a time, in the steps' order.
                std::lock_guard<std::mutex> claiming(claim_mutex_);
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    s = &slots_[static_cast<size_t>(claimed_ % static_cast<long>(slots_.size()))];
                    changed_.wait(lock, [&] { return stopping_ || ended_ || s->state == slot::free; });
                    if (stopping_ || ended_)
                        return;
                    s->state = slot::claimed;
                    s->failure = nullptr;
                    ++claimed_;
                }
                try {
                    more = claim_(s->step, worker);
                } catch (...) {
                    s->failure = std::current_exception();
                }
                if (!more) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ended_ = true;
                    s->state = slot::done;
                }
            }
            if (!more) {
                changed_.notify_all();
                return;
            }
            try {
                work_(s->step, worker);
            } catch (...) {
                s->failure = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                s->state = slot::done;
                // After a failure nothing more is claimed: the run ends at it.
                if (s->failure)
                    ended_ = true;
            }
            changed_.notify_all();
        }
    }

    std::function<bool(Step&, int)> claim_;
    std::function<void(Step&, int)> work_;
    std::mutex claim_mutex_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<slot> slots_;
    long claimed_ = 0;  // steps claimed so far
    long given_ = 0;    // steps given back so far
    bool ended_ = false;
    std::atomic<bool> stopping_{false};  // written under the lock, read also without it
    std::vector<std::thread> threads_;  // last: they start once everything above exists
};
