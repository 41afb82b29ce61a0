#pragma once

// How a pipeline's run ended, where that is more than reaching the end of
// the video: the facts, not a sentence. Each program words its own line.

#include <string>

#include <opencv2/core/core_c.h>

enum class video_problem {
    none,                // the video simply ended (or the run goes on)
    cannot_read,         // not one frame could be read: missing, not a video, cut short, ...
    frame_size_changes,  // a frame of another size than the first; the run stops before it
};

struct run_end {
    video_problem problem = video_problem::none;
    CvSize size_before{};  // frame_size_changes: the first frames' size
    CvSize size_after{};   // and the size of the frame that stopped the run
};

// The line that tells program's user of the problem with the video at path,
// without a line end: "pelmar: cannot read video9.mov". Nothing for none.
std::string run_end_line(const char* program, const std::string& path, const run_end& end);
