#pragma once

// One video per window, written through OpenCV's FFmpeg writer on a thread of
// its own, in the order the steps come. Codecs want even sizes: a picture of
// odd width or height is padded with one black column or row.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

class video_files {
public:
    // One file folder/<window>.mp4 for each window named, at the given rate.
    video_files(const std::string& folder, std::vector<std::string> windows, double frames_per_second);
    ~video_files();  // stops; files not finished are removed
    video_files(const video_files&) = delete;
    video_files& operator=(const video_files&) = delete;

    // The next picture of window w (8-bit, 1 or 3 channels), copied.
    void add(int w, const cv::Mat& picture);
    // Writes what is left, closes every video and puts it in place. Returns
    // the first error line, or nothing.
    std::string finish();

private:
    void run();
    std::string write(int w, const cv::Mat& picture);

    std::string folder_;
    std::vector<std::string> windows_;
    double frames_per_second_;
    std::vector<cv::VideoWriter> writers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<int, cv::Mat>> queue_;
    bool closing_ = false;
    std::string error_;
    std::thread thread_;  // last: it starts once everything above exists
};
