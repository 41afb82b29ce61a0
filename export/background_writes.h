#pragma once

// Encoding and writing of the export's pictures on a few threads of its own,
// while the next step is worked. The threads run at a lower priority than
// the rest of the process, so the pipeline's loops take the processors
// first, yet they are threads of their own: they run whatever the number of
// processors, one included. The pictures waiting are bounded by their bytes,
// so memory stays bounded however fast the steps come; one picture is always
// let through, however large. A job that throws is a failed job, never the
// end of the process. The first error is kept; after it nothing more starts.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "export/thread_queue.h"

class background_writes {
public:
    // `threads`: how many threads (at least one); `most_bytes`: the most bytes
    // of pictures queued or being written at once.
    background_writes(int threads, size_t most_bytes);
    background_writes(const background_writes&) = delete;
    background_writes& operator=(const background_writes&) = delete;

    // Queues `job`, worth `bytes`, once the bytes under way leave room for it,
    // and returns. `job` returns an error line, or nothing; what it throws
    // becomes the line `what_failed(reason)`. `done(error)` is called after
    // each job, on the job's thread.
    void start(size_t bytes, std::function<std::string()> job,
               std::function<std::string(const std::string& reason)> what_failed,
               std::function<void(const std::string& error)> done);
    // Waits for every job started. Returns the first error line, or nothing.
    std::string finish();
    // The first error line so far, or nothing.
    std::string error();

private:
    void failed(const std::string& error);

    std::mutex mutex_;
    std::string error_;
    thread_queue queue_;  // last: its threads go first, before what they report to
};

// How many threads the export's pictures are given: as many as OpenCV's
// loops use (the processors this process may run on, or what the caller
// set), at least one.
int picture_threads();
