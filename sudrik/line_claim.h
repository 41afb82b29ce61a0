#pragma once

// How a frame is taken from the video for a step of the line viewer,
// whatever gives its frames (a frame source, common/frame_source.h): the
// pipeline's reader in order, or a frame seeker for a step reached directly.
// The rule is the whole run's, so a frame taken either way ends a run where
// and as the viewer's own run ends.

#include "sudrik/line_pipeline.h"

// Takes frame `n` (from 0) into `f`, lent from `source`, for `step`. False
// where the video has no frame `n` and the run ends there; `step` then says
// after how many frames, and, where it read none, that the video cannot be
// read.
template <class Source>
bool take_line_frame(Source& source, long n, typename Source::frame& f, line_step& step)
{
    step.end = {};
    step.shown = false;
    if (!source.take(n, f, step.frames_read)) {
        if (step.frames_read == 0)
            step.end = source.cannot_read();
        return false;
    }
    step.frame_index = n;
    return true;
}
