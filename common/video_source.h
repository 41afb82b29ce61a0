#pragma once

// The video a pipeline works through: its reader, and what the container
// said of it when it was opened. Those facts are read before any work starts,
// so any thread may ask them while the worker alone uses the reader.

#include <string>

#include "common/video_reader.h"

struct video_source {
    std::string path;
    video_reader* reader = nullptr;
    long total_frames = 0;     // 0 where the container gives no count
    double frame_rate = 0;     // frames a second, 0 where not given
};

// A run that reads its video from the start, in order, through OpenCV's
// capture, as the viewers do.
constexpr long read_in_order = -1;

// Opens the video at path for a run, and sets the run to keep freed memory
// (see common/memory.h). A file that cannot be opened simply yields no frame.
// From first_frame (read_in_order: the capture from the start) the frames
// come through a frame seeker (see open_video_at).
video_source open_video_source(const char* path, long first_frame = read_in_order);

void close_video_source(video_source& video);
