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
    // cannot_read: what the path named instead of a regular file, which was
    // never opened ("a pipe (FIFO)", see video_not_a_file), or null.
    const char* not_a_file = nullptr;
};

// The line that tells program's user of the problem with the video at path,
// without a line end: "viewer-export: cannot read clip.mp4", followed by
// not_a_file_reason where the path is no regular file. Nothing for none.
std::string run_end_line(const char* program, const std::string& path, const run_end& end);

// The viewers' line for the same end, in their own fixed words, which name
// no reason: "pelmar: cannot read video9.mov" whatever the file is.
std::string viewer_end_line(const char* program, const std::string& path, const run_end& end);

// A count of steps as the tools' lines say it: "1 step", "55 steps".
std::string steps_in_words(long steps);

// Why a path that names kind ("a folder", "a pipe (FIFO)", ...) gives no video.
std::string not_a_file_reason(const char* kind);
