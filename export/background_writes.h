#pragma once

// Encoding and writing of the export's pictures, on oneTBB's threads (the
// pool OpenCV runs its own loops on), while the next step is worked. The jobs
// run in an arena of low priority, so the pipeline's own loops take the
// threads first. At most a bounded number of pictures wait, so memory stays
// bounded however fast the steps come. The first error is kept; after it
// nothing more is started.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

class background_writes {
public:
    explicit background_writes(int most_waiting);
    ~background_writes();  // waits for what was started
    background_writes(const background_writes&) = delete;
    background_writes& operator=(const background_writes&) = delete;

    // Starts job, once fewer than most_waiting are under way. job returns an
    // error line, or nothing.
    void start(std::function<std::string()> job);
    // Waits for every job started. Returns the first error line, or nothing.
    std::string finish();
    // The first error line so far, or nothing.
    std::string error();

private:
    tbb::task_arena arena_;
    tbb::task_group group_;
    std::mutex mutex_;
    std::condition_variable done_;
    int most_waiting_;
    int waiting_ = 0;
    std::string error_;
};
