/*
 * Decodes wanted frames ahead on a thread of its own and lends them to the caller in order. A
 * buffer goes from free_ to the thread, through ready_ to next(), and back to free_ by
 * give_back(), which lets a waiting thread go on. mutex_ guards the lists and byte counts, and
 * changed_ wakes both sides.
 */
#include "common/frame_reader.h"

#include "common/threads.h"

namespace {

constexpr size_t always_let_through = 2;  // frames out, whatever their size

size_t bytes_of(const cv::Mat& pixels) { return pixels.total() * pixels.elemSize(); }

}  // namespace

frame_reader::frame_reader(video_reader* reader, std::function<bool(long)> wanted, size_t most_frames,
                           size_t most_bytes)
    : reader_(reader),
      wanted_(std::move(wanted)),
      most_frames_(most_frames),
      most_bytes_(most_bytes),
      thread_([this] { run(); })
{
}

frame_reader::~frame_reader()
{
    {
        // Set under the lock, or the thread could test stop_, miss the notify and sleep for ever,
        // hanging the join.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

size_t frame_reader::bytes_out() const { return lent_bytes_ + ready_bytes_; }

// A free buffer, made where none is free.
frame_reader::frame* frame_reader::take_buffer()
{
    if (free_.empty()) {
        // Held by pointer, so frames already lent stay put when buffers_ grows.
        buffers_.push_back(std::make_unique<frame>());
        free_.push_back(buffers_.back().get());
    }
    frame* f = free_.back();
    free_.pop_back();
    return f;
}

void frame_reader::run()
{
    name_this_thread("viewer-read");
    for (long index = video_position(reader_);; ++index) {
        frame* f = nullptr;
        if (wanted_(index)) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Bytes are tested before the decode, so the total can pass most_bytes_ by the
                // frame then decoded. Below two frames out neither limit holds: a caller keeping
                // one frame larger than most_bytes_ can still get the next.
                changed_.wait(lock, [&] {
                    const size_t out = buffers_.size() - free_.size();
                    return stop_ || out < always_let_through || (out < most_frames_ && bytes_out() < most_bytes_);
                });
                if (stop_)
                    return;
                f = take_buffer();
            }
            // Decoded into the buffer's own pixels, which a frame of the same
            // size reuses.
            f->index = index;
            f->end = !decode_video_frame_into(reader_, f->pixels);
        } else if (!skip_video_frame(reader_)) {
            // The end needs a buffer only as a marker, so it does not wait for the limits.
            std::lock_guard<std::mutex> lock(mutex_);
            f = take_buffer();
            f->index = index;
            f->end = true;
        }
        if (f == nullptr)
            continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_.push_back(f);
            // An end marker may still hold an older frame's pixels, which must not count.
            ready_bytes_ += f->end ? 0 : bytes_of(f->pixels);
            ended_ = f->end;
        }
        changed_.notify_all();
        if (f->end)
            return;
    }
}

const frame_reader::frame& frame_reader::next()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty(); });
    frame* f = ready_.front();
    // The end stays at the front for every later call.
    if (f->end)
        return *f;
    ready_.pop_front();
    const size_t bytes = bytes_of(f->pixels);
    ready_bytes_ -= bytes;
    lent_bytes_ += bytes;
    return *f;
}

void frame_reader::give_back(const frame& lent)
{
    if (lent.end)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lent_bytes_ -= bytes_of(lent.pixels);
        free_.push_back(const_cast<frame*>(&lent));
    }
    changed_.notify_all();
}
