#pragma once

// The frames of a video, decoded ahead on a thread of their own into a few
// buffers reused from frame to frame, so that decoding the next frames and
// working the present ones overlap. A rule on the frame's position says
// which frames are wanted as pixels and which are only passed over (decoded
// and not converted, as the corner viewer's dropped frames are). The frames
// decoded and not given back are bounded in number and in bytes; two are
// always let through.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "common/image.h"
#include "common/video_reader.h"

class frame_reader {
public:
    struct frame {
        long index = 0;    // position in the video, from 0
        bool end = false;  // no frame here: the video has `index` frames, no more
        cv::Mat pixels;    // 8-bit blue-green-red, rows packed; kept for the next frame
        // Where a packed row is also a valid image row (its length a multiple
        // of 4 bytes), the image that `pixels` views: frames are then decoded
        // straight into it.
        owned_image image;
    };

    // Reads the video of `reader` (the caller's, which must outlive this
    // reader) from its present position; `wanted(index)` says whether frame
    // `index` is wanted as pixels. `most_frames` and `most_bytes` bound the
    // frames decoded and not yet given back.
    frame_reader(video_reader* reader, std::function<bool(long index)> wanted, size_t most_frames,
                 size_t most_bytes);
    ~frame_reader();  // stops the thread; frames lent must have been given back
    frame_reader(const frame_reader&) = delete;
    frame_reader& operator=(const frame_reader&) = delete;

    // Waits for the next wanted frame, or the end, and lends it until it is
    // given back. After the end, every call returns the end again.
    const frame& next();
    // Gives a frame back, in any order, so that its buffer takes a later one.
    void give_back(const frame& lent);
    // Called before giving a lent frame back. Where the frame's pixels are
    // held in an image of its own, swaps that image with `image` (an 8-bit
    // 3-channel image of the same size and row length): the caller keeps the
    // pixels without a copy, and the frame decodes later frames into the
    // buffer that `image` held. Returns false, trading nothing, where the
    // frame's pixels are not an image's or `image` does not match.
    bool trade_pixels(const frame& lent, owned_image& image);

private:
    void run();
    void decode_into(frame& f);
    size_t bytes_out() const;
    frame* take_buffer();  // under mutex_

    video_reader* reader_;
    std::function<bool(long)> wanted_;
    size_t most_frames_;
    size_t most_bytes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<frame>> buffers_;  // every buffer made, for the run
    std::vector<frame*> free_;                     // buffers the thread may decode into
    CvSize last_size_ = {0, 0};                    // of the frame last decoded, for new buffers
    std::deque<frame*> ready_;                     // decoded, in order, not yet lent
    size_t lent_bytes_ = 0;
    size_t ready_bytes_ = 0;
    bool ended_ = false;   // the thread has read the end
    bool stop_ = false;
    std::thread thread_;   // last: it starts once everything above exists
};
