#pragma once

// Files written under their partial names, flushed to the disk and renamed
// into place on threads of their own: a flush waits for the disk, and the
// threads that encode pictures should never wait with it. Several flushes
// under way at once let the file system commit them together. The files
// waiting are bounded, so descriptors are never exhausted; a caller waits
// while the queue is full.

#include <functional>
#include <string>

#include "export/thread_queue.h"

class file_flushes {
public:
    explicit file_flushes(int threads);
    ~file_flushes();  // puts every file queued in place, joins
    file_flushes(const file_flushes&) = delete;
    file_flushes& operator=(const file_flushes&) = delete;

    // `fd` is the open partial file of `final_path`, wholly written. It is
    // flushed, closed and renamed (see put_in_place); `done(error)` is then
    // called on the flushing thread, with `error` empty when the file is in
    // place.
    void start(int fd, std::string final_path, std::function<void(const std::string& error)> done);
    // Writes the `size` bytes at `data` as `final_path`'s partial file and
    // start()s it. Returns the error line of a failure before the file is
    // handed over.
    std::string write(const std::string& final_path, const void* data, size_t size,
                      std::function<void(const std::string& error)> done);
    // Likewise, but the partial file is written on the flushing thread too:
    // making a file waits on the file system as a flush does (a line-viewer
    // export's page makes one a step, which on the run's thread takes more
    // than half of its time). A failure to write it comes to `done`.
    void write(const std::string& final_path, std::string text, std::function<void(const std::string& error)> done);
    // Waits until every file started is in place or failed.
    void finish();

private:
    thread_queue queue_;
};
