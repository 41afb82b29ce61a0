#pragma once

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

// A video file opened for reading frame by frame through FFmpeg.
struct video_reader;

// Opens the file at path, always as a local file: a name FFmpeg would read
// as a protocol or a pattern ("cam:1.mp4", "http:x.mp4", "frame%d.png") is
// the file of that name. Always returns a reader, which the caller releases
// with close_video; a file that cannot be opened simply yields no frame.
// Only a regular file (or a link to one) is opened: reading a pipe or a
// device could wait for ever, so those yield no frame at once.
video_reader* open_video(const char* path);

// Opened as open_video opens it, but the next frame is first_frame (from 0)
// and every frame comes from a frame seeker (common/frame_seeker.h): the
// frames before first_frame, and those passed over, are never decoded, and a
// wanted frame is decoded from its key frame on. The frames are those a
// sequential read gives, numbered as it numbers them; the container's facts
// are those open_video's reader gives.
video_reader* open_video_at(const char* path, long first_frame);

// The seeker of a reader opened at a frame, or null: for taking frames out
// of order beside it (it takes turns with the reader on its own lock).
struct frame_seeker;
frame_seeker* video_seeker(const video_reader* video);

// The number of the next frame: the frames decoded or passed over so far,
// or the frame the reader was opened at and those after it.
long video_position(const video_reader* video);

// What the path named instead of a regular file, where that is why the
// reader opened nothing: "a folder", "a pipe (FIFO)", "a character device",
// "a block device", "a socket" (see file_kind). Null for anything else.
const char* video_not_a_file(const video_reader* video);

// Decodes the next frame and keeps it in the reader. False at the end of the
// video or when a frame cannot be decoded.
bool decode_video_frame(video_reader* video);

// Decodes the next frame into pixels (8-bit, 3 channels, blue-green-red,
// rows packed), reusing its buffer where the size is the same. False where
// decode_video_frame would be.
bool decode_video_frame_into(video_reader* video, cv::Mat& pixels);

// Size of the frame last decoded.
CvSize decoded_frame_size(const video_reader* video);

// Copies the frame last decoded into frame, an 8-bit 3-channel image of its
// size whose alignment bytes are left as they are.
void copy_decoded_frame(const video_reader* video, IplImage* frame);

// Passes over the next frame without converting it to blue-green-red. False
// where decode_video_frame would be.
bool skip_video_frame(video_reader* video);

// The next frame: 8-bit, 3 channels in blue-green-red order, rows aligned as
// cvCreateImage aligns them. The reader owns the image and the next read
// overwrites it (or replaces it, if the frame size changes). Null at the end
// of the video or when a frame cannot be decoded.
IplImage* read_video_frame(video_reader* video);

// Number of frames the container says the video has, or 0 where it says
// nothing.
long video_frame_count(const video_reader* video);

// The frames a sequential read of the file at path gives, as its packets'
// timestamps number them: the file is read once, no frame is decoded. -1
// where the timestamps cannot number them, or the file cannot be opened.
long indexed_frame_count(const char* path);

// Frames a second the container says the video plays at, or 0.
double video_frame_rate(const video_reader* video);

void close_video(video_reader* video);
