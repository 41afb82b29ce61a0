/*
 * Opens a reader and stores beside it the container's frame count and rate, both 0 when the file
 * did not open.
 */
#include "common/video_source.h"

#include "common/memory.h"
#include "common/parallel.h"

video_source open_video_source(const char* path, long first_frame)
{
    keep_freed_memory();
    take_over_opencv_loops();
    video_source video;
    video.path = path;
    video.reader = first_frame == read_in_order ? open_video(path) : open_video_at(path, first_frame);
    video.total_frames = video_frame_count(video.reader);
    video.frame_rate = video_frame_rate(video.reader);
    return video;
}

void close_video_source(video_source& video)
{
    close_video(video.reader);
    // close_video has deleted the reader, so the source must not keep pointing at it.
    video.reader = nullptr;
}
