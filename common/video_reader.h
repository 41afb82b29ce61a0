#pragma once

#include <opencv2/core/core_c.h>

// A video file opened for reading frame by frame through FFmpeg.
struct video_reader;

// Opens the file at path. Always returns a reader, which the caller releases
// with close_video; a file that cannot be opened simply yields no frame.
video_reader* open_video(const char* path);

// The next frame: 8-bit, 3 channels in blue-green-red order, rows aligned as
// cvCreateImage aligns them. The reader owns the image and the next read
// overwrites it (or replaces it, if the frame size changes). Null at the end
// of the video or when a frame cannot be decoded.
IplImage* read_video_frame(video_reader* video);

void close_video(video_reader* video);
