#include "common/frame_reader.h"

#include "common/threads.h"

namespace {

constexpr size_t always_let_through = 2;  // frames out, whatever their size

size_t bytes_of(const cv::Mat& pixels) { return pixels.total() * pixels.elemSize(); }

// Whether packed blue-green-red rows of this width are also an image's,
// whose rows are aligned to 4 bytes.
bool rows_fit_an_image(int width) { return (3 * static_cast<long>(width)) % 4 == 0; }

bool is_view_of(const cv::Mat& pixels, const owned_image& image)
{
    return image && !pixels.empty() && pixels.data == reinterpret_cast<const uchar*>(image->imageData);
}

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
                changed_.wait(lock, [&] {
                    const size_t out = buffers_.size() - free_.size();
                    return stop_ || out < always_let_through || (out < most_frames_ && bytes_out() < most_bytes_);
                });
                if (stop_)
                    return;
                f = take_buffer();
            }
            f->index = index;
            decode_into(*f);
        } else if (!skip_video_frame(reader_)) {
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
            ready_bytes_ += f->end ? 0 : bytes_of(f->pixels);
            ended_ = f->end;
        }
        changed_.notify_all();
        if (f->end)
            return;
    }
}

// Decodes the next frame into the buffer's own pixels, which the next frame of
// the same size reuses. Those pixels are the buffer's image, where it has one
// (a new buffer is given an image of the last frame's size), so that the frame
// can be traded whole to the step that works it (trade_pixels). A frame of
// another size is decoded into pixels of its own and then copied, once, into
// an image of its size. The image only saves a copy: where it cannot be made
// (no memory for it), the frame keeps its own pixels, and the step that needs
// that memory is the one that fails.
void frame_reader::decode_into(frame& f)
{
    const auto keep_image = [&](CvSize size) {
        try {
            fit_image(f.image, size, IPL_DEPTH_8U, 3);
            return true;
        } catch (const cv::Exception&) {
            f.image.reset();
            return false;
        }
    };
    if (!f.image && last_size_.width > 0 && rows_fit_an_image(last_size_.width))
        keep_image(last_size_);
    if (f.image)
        f.pixels = cv::cvarrToMat(f.image.get());
    f.end = !decode_video_frame_into(reader_, f.pixels);
    if (f.end)
        return;
    last_size_ = cvSize(f.pixels.cols, f.pixels.rows);
    if (is_view_of(f.pixels, f.image) || !rows_fit_an_image(f.pixels.cols) || !keep_image(last_size_))
        return;
    copy_pixels(f.pixels, f.image.get());
    f.pixels = cv::cvarrToMat(f.image.get());
}

bool frame_reader::trade_pixels(const frame& lent, owned_image& image)
{
    // A lent frame is its borrower's alone until given back.
    frame& f = const_cast<frame&>(lent);
    if (f.end || !image || !is_view_of(f.pixels, f.image))
        return false;
    const IplImage& mine = *f.image;
    if (image->width != mine.width || image->height != mine.height || image->depth != mine.depth
        || image->nChannels != mine.nChannels || image->widthStep != mine.widthStep)
        return false;
    std::swap(f.image, image);
    f.pixels = cv::cvarrToMat(f.image.get());
    return true;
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
