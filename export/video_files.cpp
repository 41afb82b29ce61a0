/*
 * Encodes each window's pictures into its own video, with one queue, one thread and one writer for
 * each window. add() queues a picture and blocks while that queue is full; run() takes pictures
 * off and write() pads and encodes them under a partial name. finish() lets the queues empty,
 * joins the threads, completes the videos and renames them. One mutex and one condition serve all
 * the queues, and the first error ends the work of every window.
 */
#include "export/video_files.h"

#include <algorithm>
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
    // An even picture is returned as it is, sharing its pixels.
    if (picture.cols % 2 == 0 && picture.rows % 2 == 0)
        return picture;
    // A picture of 641 by 479 becomes 642 by 480, the black column at the right and the black row
    // at the bottom.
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
      queues_(windows_.size())
{
    // writers_ and queues_ already have their full size, so no element moves while the threads
    // run. Thread w alone uses writers_[w] until it is joined, which is why the writers need no
    // lock.
    for (size_t w = 0; w < windows_.size(); ++w)
        threads_.emplace_back([this, w] { run(w); });
}

video_files::~video_files()
{
    {
        // Emptying the queues first makes the threads stop after the picture in hand; finish()
        // leaves them filled so that they are written out.
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::deque<cv::Mat>& queue : queues_)
            queue.clear();
    }
    stop_threads();
    writers_.clear();
    remove_partials();
}

void video_files::stop_threads()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    // finish() may have joined the threads before the destructor comes here again, and joining
    // twice would throw.
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
}

void video_files::remove_partials()
{
    for (const std::string& window : windows_)
        unlink(partial_name(final_path(folder_, window)).c_str());
}

void video_files::add(int w, const cv::Mat& picture)
{
    // The budget is the windows' together: each queue takes its share.
    const size_t most = pictures_within(waiting_bytes_ / std::max<size_t>(1, queues_.size()), picture.total() * picture.elemSize(),
                                        most_waiting);
    std::deque<cv::Mat>& queue = queues_[static_cast<size_t>(w)];
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue.size() < most || closing_ || !error_.empty(); });
    // After an error the picture is dropped without a word; the caller learns of it from error()
    // or finish().
    if (closing_ || !error_.empty())
        return;
    queue.push_back(picture);
    changed_.notify_all();
}

std::string video_files::error()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

void video_files::run(size_t w)
{
    name_this_thread("viewer-video");
    std::deque<cv::Mat>& queue = queues_[w];
    for (;;) {
        cv::Mat picture;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return !queue.empty() || closing_ || !error_.empty(); });
            // When closing, a thread leaves only once its queue is empty, but an error ends it at
            // once.
            if (queue.empty() || !error_.empty())
                return;
            picture = std::move(queue.front());
            queue.pop_front();
        }
        changed_.notify_all();
        std::string error;
        try {
            error = write(w, picture);
        } catch (...) {
            // An exception that left the thread's function would end the process, so it becomes an
            // error line.
            error = cannot_write(final_path(folder_, windows_[w]), failure_reason(std::current_exception()));
        }
        if (!error.empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (error_.empty())
                error_ = std::move(error);
            for (std::deque<cv::Mat>& waiting : queues_)
                waiting.clear();
            changed_.notify_all();
            return;
        }
    }
}

std::string video_files::write(size_t w, const cv::Mat& picture)
{
    const cv::Mat even = padded_to_even(picture);
    std::unique_ptr<mp4_writer>& writer = writers_[w];
    const std::string path = final_path(folder_, windows_[w]);
    // Opened at the first picture, which gives the size and channels; a window that never gets a
    // picture has no writer and no video.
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
    stop_threads();
    // Qualified because the local variable of the same name hides the method.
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
    // After a success the partial names are gone, so this removes files only when something
    // failed.
    remove_partials();
    return error;
}
