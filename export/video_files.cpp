#include "export/video_files.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>

#include <unistd.h>

#include "common/threads.h"
#include "export/failure_reason.h"
#include "export/memory_shares.h"
#include "export/output_files.h"

namespace {

constexpr size_t most_waiting = 8;  // pictures queued for the writer, however much memory there is

cv::Mat padded_to_even(const cv::Mat& picture)
{
    if (picture.cols % 2 == 0 && picture.rows % 2 == 0)
        return picture;
    cv::Mat even(picture.rows + picture.rows % 2, picture.cols + picture.cols % 2, picture.type(), cv::Scalar::all(0));
    picture.copyTo(even(cv::Rect(0, 0, picture.cols, picture.rows)));
    return even;
}

}  // namespace

std::string video_files::final_path(const std::string& folder, const std::string& window)
{
    return folder + "/" + window + ".mp4";
}

video_files::video_files(const std::string& folder, std::vector<std::string> windows, double frames_per_second,
                         bool durable, size_t waiting_bytes)
    : folder_(folder),
      windows_(std::move(windows)),
      frames_per_second_(frames_per_second),
      durable_(durable),
      waiting_bytes_(waiting_bytes),
      writers_(windows_.size()),
      thread_([this] { run(); })
{
}

video_files::~video_files()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
    }
    stop_thread();
    writers_.clear();
    remove_partials();
}

void video_files::stop_thread()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void video_files::remove_partials()
{
    for (const std::string& window : windows_)
        unlink(partial_name(final_path(folder_, window)).c_str());
}

void video_files::add(int w, const cv::Mat& picture)
{
    const size_t most = pictures_within(waiting_bytes_, picture.total() * picture.elemSize(), most_waiting);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < most || closing_ || !error_.empty(); });
    if (closing_ || !error_.empty())
        return;
    queue_.emplace_back(w, picture);
    changed_.notify_all();
}

std::string video_files::error()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

void video_files::run()
{
    name_this_thread("viewer-video");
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
        std::string error;
        try {
            error = write(item.first, item.second);
        } catch (...) {
            error = cannot_write(final_path(folder_, windows_[static_cast<size_t>(item.first)]),
                                 failure_reason(std::current_exception()));
        }
        if (!error.empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (error_.empty())
                error_ = std::move(error);
            queue_.clear();
            changed_.notify_all();
            return;
        }
    }
}

std::string video_files::write(int w, const cv::Mat& picture)
{
    const cv::Mat even = padded_to_even(picture);
    std::unique_ptr<mp4_writer>& writer = writers_[static_cast<size_t>(w)];
    const std::string path = final_path(folder_, windows_[static_cast<size_t>(w)]);
    if (!writer) {
        writer = std::make_unique<mp4_writer>();
        if (const std::string reason = writer->open(partial_name(path), even.size(), even.channels(), frames_per_second_);
            !reason.empty())
            return cannot_write(path, reason);
    }
    if (const std::string reason = writer->write(even); !reason.empty())
        return cannot_write(path, reason);
    return "";
}

std::string video_files::finish()
{
    stop_thread();
    std::string error = video_files::error();
    // Every video is finished before any is put in place, so that on an
    // error none is.
    for (size_t w = 0; w < writers_.size() && error.empty(); ++w)
        if (writers_[w])
            if (const std::string reason = writers_[w]->finish(durable_); !reason.empty())
                error = cannot_write(final_path(folder_, windows_[w]), reason);
    for (size_t w = 0; w < writers_.size() && error.empty(); ++w) {
        const std::string path = final_path(folder_, windows_[w]);
        if (writers_[w] && std::rename(partial_name(path).c_str(), path.c_str()) != 0)
            error = cannot_write(path, errno);
    }
    writers_.clear();
    remove_partials();
    return error;
}
