#include "common/video_reader.h"

#include <cstdlib>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

struct video_reader {
    cv::VideoCapture capture;
    cv::Mat decoded;             // FFmpeg's frame, packed rows
    IplImage* frame = nullptr;   // what the caller sees, 4-byte aligned rows
};

namespace {

// FFmpeg logs damaged streams line by line on standard error; the programs
// report an unreadable file in one line of their own instead. A level the
// user set in the environment is kept.
constexpr const char* ffmpeg_log_level_variable = "OPENCV_FFMPEG_LOGLEVEL";
constexpr const char* ffmpeg_log_quiet = "-8";

// Keeps video->frame at the decoded size; the padding bytes past each row
// are zeroed once, when the image is made.
void fit_frame(video_reader* video, int width, int height)
{
    IplImage* frame = video->frame;
    if (frame != nullptr && frame->width == width && frame->height == height)
        return;
    if (frame != nullptr)
        cvReleaseImage(&video->frame);
    video->frame = cvCreateImage(cvSize(width, height), IPL_DEPTH_8U, 3);
    std::memset(video->frame->imageData, 0, video->frame->imageSize);
}

bool decode_next(video_reader* video)
{
    try {
        return video->capture.read(video->decoded) && !video->decoded.empty()
               && video->decoded.type() == CV_8UC3;
    } catch (const cv::Exception&) {
        return false;
    }
}

}  // namespace

video_reader* open_video(const char* path)
{
    setenv(ffmpeg_log_level_variable, ffmpeg_log_quiet, 0);
    video_reader* video = new video_reader;
    try {
        video->capture.open(path, cv::CAP_FFMPEG);
    } catch (const cv::Exception&) {
        video->capture.release();
    }
    return video;
}

IplImage* read_video_frame(video_reader* video)
{
    if (!video->capture.isOpened() || !decode_next(video))
        return nullptr;
    const cv::Mat& decoded = video->decoded;
    fit_frame(video, decoded.cols, decoded.rows);
    const size_t row_bytes = static_cast<size_t>(decoded.cols) * 3;
    for (int row = 0; row < decoded.rows; ++row)
        std::memcpy(video->frame->imageData + static_cast<size_t>(row) * video->frame->widthStep,
                    decoded.ptr(row), row_bytes);
    return video->frame;
}

void close_video(video_reader* video)
{
    if (video->frame != nullptr)
        cvReleaseImage(&video->frame);
    delete video;
}
