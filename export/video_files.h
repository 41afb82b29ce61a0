#pragma once

// One video per window, each written on a thread of its own in the order the
// steps come: an encoder works each frame's slices on its threads while the
// call waits, so the windows' videos are encoded side by side. Codecs want
// even sizes: a picture of odd width or height is padded with one black column
// or row. A video is renamed to its final name only once it is whole, its
// index written and its bytes on the disk; a video that cannot be finished is
// removed.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "export/mp4_writer.h"

class video_files {
public:
    // One file `folder`/<window>.mp4 for each window named, at the given rate.
    // The pictures waiting for the encoders hold at most `waiting_bytes` (one
    // picture at least).
    video_files(const std::string& folder, std::vector<std::string> windows, double frames_per_second, bool durable,
                size_t waiting_bytes);
    ~video_files();  // stops; files not finished are removed
    video_files(const video_files&) = delete;
    video_files& operator=(const video_files&) = delete;

    // Adds the next picture of window `w` (8-bit, 1 or 3 channels). The
    // picture is shared, not copied: the caller must not write into it again.
    void add(int w, const cv::Mat& picture);
    // The first error line so far, or nothing.
    std::string error();
    // Writes what is left, closes every video and puts it in place. Returns
    // the first error line, or nothing; on an error no video is put in place.
    std::string finish();

    // Where each window's video goes.
    static std::string final_path(const std::string& folder, const std::string& window);

private:
    void run(size_t w);
    std::string write(size_t w, const cv::Mat& picture);
    void stop_threads();
    void remove_partials();

    std::string folder_;
    std::vector<std::string> windows_;
    double frames_per_second_;
    bool durable_;
    size_t waiting_bytes_;
    std::vector<std::unique_ptr<mp4_writer>> writers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::deque<cv::Mat>> queues_;  // a window's pictures waiting, in order
    bool closing_ = false;
    std::string error_;
    std::vector<std::thread> threads_;  // last: they start once everything above exists
};
