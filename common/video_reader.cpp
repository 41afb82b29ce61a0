#include "common/video_reader.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "common/image.h"

struct video_reader {
    cv::VideoCapture capture;
    cv::Mat decoded;     // FFmpeg's frame, packed rows
    owned_image frame;   // what read_video_frame gives, 4-byte aligned rows
};

namespace {

// FFmpeg logs damaged streams line by line on standard error; the programs
// report an unreadable file in one line of their own instead. A level the
// user set in the environment is kept.
constexpr const char* ffmpeg_log_level_variable = "OPENCV_FFMPEG_LOGLEVEL";
constexpr const char* ffmpeg_log_quiet = "-8";

}  // namespace

video_reader* open_video(const char* path)
{
    // Once for the process: changing the environment while other threads
    // may read it is not safe.
    static std::once_flag once;
    std::call_once(once, [] { setenv(ffmpeg_log_level_variable, ffmpeg_log_quiet, 0); });
    video_reader* video = new video_reader;
    try {
        video->capture.open(path, cv::CAP_FFMPEG);
    } catch (const cv::Exception&) {
        video->capture.release();
    }
    return video;
}

bool decode_video_frame_into(video_reader* video, cv::Mat& pixels)
{
    if (!video->capture.isOpened())
        return false;
    try {
        return video->capture.read(pixels) && !pixels.empty() && pixels.type() == CV_8UC3;
    } catch (const cv::Exception&) {
        return false;
    }
}

bool decode_video_frame(video_reader* video) { return decode_video_frame_into(video, video->decoded); }

CvSize decoded_frame_size(const video_reader* video)
{
    return cvSize(video->decoded.cols, video->decoded.rows);
}

void copy_decoded_frame(const video_reader* video, IplImage* frame) { copy_pixels(video->decoded, frame); }

bool skip_video_frame(video_reader* video)
{
    if (!video->capture.isOpened())
        return false;
    try {
        return video->capture.grab();
    } catch (const cv::Exception&) {
        return false;
    }
}

IplImage* read_video_frame(video_reader* video)
{
    if (!decode_video_frame(video))
        return nullptr;
    fit_image(video->frame, decoded_frame_size(video), IPL_DEPTH_8U, 3);
    copy_decoded_frame(video, video->frame.get());
    return video->frame.get();
}

long video_frame_count(const video_reader* video)
{
    if (!video->capture.isOpened())
        return 0;
    const double count = video->capture.get(cv::CAP_PROP_FRAME_COUNT);
    return count > 0 ? static_cast<long>(count) : 0;
}

double video_frame_rate(const video_reader* video)
{
    if (!video->capture.isOpened())
        return 0;
    const double rate = video->capture.get(cv::CAP_PROP_FPS);
    return rate > 0 ? rate : 0;
}

void close_video(video_reader* video) { delete video; }
