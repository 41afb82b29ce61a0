#pragma once

// Where a step's claim takes its frames from, by their position in the
// video: the pipeline's reader, in order (pipeline_shell::in_order()), or a
// frame seeker, at any position (seeker_frames below). Both viewers' claims
// (pelmar/pair_claim.h, sudrik/line_claim.h) read either through the same
// calls, so where and how a run ends is written once for every way its
// steps are reached. A source S gives:
//
//   S::frame                     what a frame is lent as
//   bool take(long n, S::frame& f, long& frames_read)
//                                frame n (from 0) into f, lent until given
//                                back; false where the video has no frame n.
//                                frames_read: how many frames a run from the
//                                start has read once it looked for frame n
//                                (n + 1 where frame n is there, else the
//                                video's frame count, at most n)
//   void give_back(S::frame& f)  f is no longer read
//   static const cv::Mat& pixels(const S::frame& f)
//                                its pixels, 8-bit blue-green-red
//   run_end cannot_read() const  the end of a run that reads no frame at all

#include <algorithm>

#include <opencv2/core.hpp>

#include "common/frame_seeker.h"
#include "common/run_end.h"
#include "common/video_reader.h"

// How a run that reads no frame of the video at reader's path ends: it
// cannot be read, and what the path named says why.
inline run_end unreadable(const video_reader* reader)
{
    return {video_problem::cannot_read, {}, {}, video_not_a_file(reader)};
}

// A frame seeker's frames. The frames lent are the seeker's own buffers,
// shared with its cache: read only.
class seeker_frames {
public:
    using frame = cv::Mat;

    // The frames of `seeker` (null for a video that gives none). The video's
    // frames are counted by `counted`, the video's own seeker, of which
    // `seeker` may be a copy; `reader` tells what the path named.
    seeker_frames(frame_seeker* seeker, frame_seeker* counted, const video_reader* reader)
        : seeker_(seeker), counted_(counted), reader_(reader)
    {
    }

    bool take(long n, cv::Mat& f, long& frames_read) const
    {
        f = seeker_ != nullptr ? seek_frame(seeker_, n) : cv::Mat();
        if (f.empty()) {
            // The video's frames are counted only once a frame is missing:
            // where the timestamps cannot be trusted, counting decodes the
            // whole video once.
            frames_read = std::min(n, counted_ != nullptr ? frame_count(counted_) : 0);
            return false;
        }
        frames_read = n + 1;
        return true;
    }
    static void give_back(cv::Mat&) {}
    static const cv::Mat& pixels(const cv::Mat& f) { return f; }
    run_end cannot_read() const { return unreadable(reader_); }

private:
    frame_seeker* seeker_;
    frame_seeker* counted_;
    const video_reader* reader_;
};
