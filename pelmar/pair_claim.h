#pragma once

// How a pair is taken from the video, whatever gives its frames (a frame
// source, common/frame_source.h): the pipeline's reader in order, or a frame
// seeker, for a step reached directly and for counting pairs side by side.
// The rules are the whole run's, so a pair taken either way ends a run where
// and as the viewer's own run ends.

#include <opencv2/core.hpp>

#include "pelmar/pair_pipeline.h"

// Takes the first frame, which only gives the size of every working image,
// into `size`. False where the video has no first frame: not one frame of it
// can be read, as `taken` then says.
template <class Source>
bool take_sizing_frame(Source& source, CvSize& size, pair_run_end& taken)
{
    typename Source::frame sizing{};
    long frames_read = 0;
    if (!source.take(0, sizing, frames_read)) {
        taken = {pair_outcome::no_frame, source.cannot_read(), 0};
        return false;
    }
    const cv::Mat& pixels = Source::pixels(sizing);
    size = cvSize(pixels.cols, pixels.rows);
    source.give_back(sizing);
    return true;
}

namespace pair_claim_detail {

// Takes frame `n` of a pair whose frames are of `size`. False where the run
// ends there: at the video's end, or at a frame of another size, which would
// not fit the working images.
template <class Source>
bool take_pair_frame(Source& source, long n, CvSize size, typename Source::frame& f, pair_run_end& taken)
{
    if (!source.take(n, f, taken.frames_read))
        return false;
    const cv::Mat& pixels = Source::pixels(f);
    if (pixels.cols != size.width || pixels.rows != size.height) {
        taken.end = {video_problem::frame_size_changes, size, cvSize(pixels.cols, pixels.rows)};
        source.give_back(f);
        return false;
    }
    return true;
}

}  // namespace pair_claim_detail

// Takes the two frames of pair `step` (from 1), which must be of the sizing
// frame's `size`. True with `frames` holding them, lent from `source`, and
// `taken.outcome` set to shown. Else the run ends at this pair, and `taken`
// says how: without a first frame, as a whole run over the frames there are
// ends (pair_run_end_outcome); without a second frame, with no_second_frame;
// before a frame of another size, with that problem.
template <class Source>
bool take_pair(Source& source, long step, CvSize size, typename Source::frame (&frames)[2], pair_run_end& taken)
{
    taken = {};
    const long first = pair_first_frame(step);
    if (!pair_claim_detail::take_pair_frame(source, first, size, frames[0], taken)) {
        if (taken.end.problem == video_problem::none)
            taken.outcome = pair_run_end_outcome(taken.frames_read);
        return false;
    }
    taken.outcome = pair_outcome::no_second_frame;
    if (!pair_claim_detail::take_pair_frame(source, first + 1, size, frames[1], taken)) {
        source.give_back(frames[0]);
        return false;
    }
    taken.outcome = pair_outcome::shown;
    return true;
}

// Copies how a claim went (its outcome, end and frames read) into the step it
// was for.
inline void note_taken(pair_step& step, const pair_run_end& taken)
{
    step.outcome = taken.outcome;
    step.end = taken.end;
    step.frames_read = taken.frames_read;
}
