#include "export/video_files.h"

#include <cerrno>
#include <cstdio>

#include "export/output_files.h"

namespace {

constexpr size_t most_waiting = 8;  // pictures queued for the writer

std::string video_path(const std::string& folder, const std::string& window)
{
    return folder + "/" + window + ".mp4";
}

// FFmpeg's writer chooses the container by the extension, so the file
// written is "<window>.partial.mp4" (hidden), not the usual partial name.
std::string writing_path(const std::string& folder, const std::string& window)
{
    return folder + "/." + window + ".partial.mp4";
}

cv::Mat padded_to_even(const cv::Mat& picture)
{
    if (picture.cols % 2 == 0 && picture.rows % 2 == 0)
        return picture;
    cv::Mat even(picture.rows + picture.rows % 2, picture.cols + picture.cols % 2, picture.type(), cv::Scalar::all(0));
    picture.copyTo(even(cv::Rect(0, 0, picture.cols, picture.rows)));
    return even;
}

}  // namespace

video_files::video_files(const std::string& folder, std::vector<std::string> windows, double frames_per_second)
    : folder_(folder),
      windows_(std::move(windows)),
      frames_per_second_(frames_per_second),
      writers_(windows_.size()),
      thread_([this] { run(); })
{
}

video_files::~video_files()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    thread_.join();
    for (size_t w = 0; w < writers_.size(); ++w)
        if (writers_[w].isOpened()) {
            writers_[w].release();
            std::remove(writing_path(folder_, windows_[w]).c_str());
        }
}

void video_files::add(int w, const cv::Mat& picture)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < most_waiting || closing_; });
    if (closing_ || !error_.empty())
        return;
    queue_.emplace_back(w, picture.clone());
    changed_.notify_all();
}

void video_files::run()
{
    for (;;) {
        std::pair<int, cv::Mat> item;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
            if (queue_.empty())
                return;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        changed_.notify_all();
        std::string error = write(item.first, item.second);
        if (!error.empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (error_.empty())
                error_ = std::move(error);
        }
    }
}

std::string video_files::write(int w, const cv::Mat& picture)
{
    const cv::Mat even = padded_to_even(picture);
    cv::VideoWriter& writer = writers_[static_cast<size_t>(w)];
    if (!writer.isOpened()) {
        const std::string path = writing_path(folder_, windows_[static_cast<size_t>(w)]);
        const bool colour = even.channels() == 3;
        for (int fourcc : {cv::VideoWriter::fourcc('a', 'v', 'c', '1'), cv::VideoWriter::fourcc('m', 'p', '4', 'v')})
            if (writer.open(path, cv::CAP_FFMPEG, fourcc, frames_per_second_, even.size(), colour))
                break;
        if (!writer.isOpened())
            return "viewer-export: cannot write " + video_path(folder_, windows_[static_cast<size_t>(w)])
                   + ": FFmpeg has no writer for it";
    }
    writer.write(even);
    return "";
}

std::string video_files::finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
    thread_ = std::thread([] {});  // the destructor joins once more
    std::string error = error_;
    for (size_t w = 0; w < writers_.size(); ++w) {
        if (!writers_[w].isOpened())
            continue;
        writers_[w].release();
        const std::string from = writing_path(folder_, windows_[w]);
        const std::string to = video_path(folder_, windows_[w]);
        if (std::rename(from.c_str(), to.c_str()) != 0) {
            if (error.empty())
                error = cannot_write(to, errno);
            std::remove(from.c_str());
        }
    }
    return error;
}
