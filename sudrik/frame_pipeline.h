#pragma once

// The line viewer's work, from the video to what its windows show, one frame
// at a time. The viewer, the export tool and the benchmarks all run it.

#include <string>
#include <vector>

#include "common/image.h"
#include "sudrik/peak_scan.h"

// One frame as the viewer shows it, and what was found in it. Its images are
// its own and are reused from frame to frame.
struct frame_step {
    bool shown = false;         // false: the video has no frame left, and the run ends
    std::string error_line;     // for standard error before the run ends, or empty
    long frame_index = 0;       // position of the frame in the video, from 0
    owned_image frame;          // the frame with its lines painted
    owned_image edges;          // its Canny edge image
    std::vector<hough_peak> peaks;  // the cells above 100 votes, in the order painted
};

struct frame_pipeline;

// Opens the video at video_path. The caller closes the pipeline.
frame_pipeline* open_frame_pipeline(const char* video_path);

// Works the next frame into step. Returns false when the video has no frame
// left; step then says so.
bool work_next_frame(frame_pipeline* pipeline, frame_step& step);

// Number of frames the container says the video has, or 0.
long frame_video_frames(const frame_pipeline* pipeline);

void close_frame_pipeline(frame_pipeline* pipeline);
