#pragma once

// Jobs run in order of arrival on a few threads of their own, with the work
// waiting bounded by a weight (bytes, files): push() waits while the weight
// under way would pass the bound, though one job always goes, however
// heavy. The one pool beneath the picture writers and the flushes.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class thread_queue {
public:
    // `threads` threads (at least one), named `name`; `at_start` runs first on
    // each thread.
    thread_queue(const char* name, int threads, size_t most_weight, std::function<void()> at_start = nullptr);
    ~thread_queue();  // lets the jobs under way end, drops the rest, joins
    thread_queue(const thread_queue&) = delete;
    thread_queue& operator=(const thread_queue&) = delete;

    // Queues `job` once the weight under way leaves room for `weight`. Returns
    // false, queuing nothing, after drop_waiting() has been called. `job` must
    // not throw.
    bool push(size_t weight, std::function<void()> job);
    // Drops every job not yet started, and refuses new ones.
    void drop_waiting();
    // Waits until no job is queued or under way.
    void wait_idle();

private:
    struct queued {
        size_t weight;
        std::function<void()> job;
    };
    void run(const std::function<void()>& at_start);
    void stop_and_join();

    std::mutex mutex_;
    // One thread is woken for each job queued; those waiting for room or for
    // the queue to empty are woken as jobs end. Waking every thread for
    // every job would cost more than a small picture's encoding.
    std::condition_variable work_;
    std::condition_variable room_;
    std::deque<queued> queue_;
    size_t most_weight_;
    size_t weight_ = 0;  // queued and under way
    int under_way_ = 0;
    bool refusing_ = false;
    bool stopping_ = false;
    std::vector<std::thread> threads_;  // last: they start once everything above exists
};
