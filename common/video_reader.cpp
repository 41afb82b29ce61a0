#include "common/video_reader.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "common/file_kind.h"
#include "common/frame_seeker.h"
#include "common/image.h"

struct video_reader {
    cv::VideoCapture capture;
    // Opened at a frame: the frames come from here instead of the capture,
    // which still says what the container says of the video.
    frame_seeker* seeker = nullptr;
    int kept_fd = -1;    // the file the seeker names, where its name could not be given
    long position = 0;   // frames decoded or passed over
    cv::Mat decoded;     // FFmpeg's frame, packed rows
    owned_image frame;   // what read_video_frame gives, 4-byte aligned rows
    const char* not_a_file = nullptr;  // what the path named instead of a file, if that kept it closed
};

namespace {

// FFmpeg logs damaged streams line by line on standard error; the programs
// report an unreadable file in one line of their own instead. A level the
// user set in the environment is kept.
constexpr const char* ffmpeg_log_level_variable = "OPENCV_FFMPEG_LOGLEVEL";
constexpr const char* ffmpeg_log_quiet = "-8";

// FFmpeg reads a name as a URL: "cam:1.mp4" would be the protocol "cam",
// "concat:a.mp4" a list of files. Its file protocol takes the rest of the
// name as it is.
constexpr const char* file_protocol = "file:";
// Characters that FFmpeg's image sequence reader takes as a pattern in a
// name ending in an image's extension ("frame%d.png", a glob's "*?{"), under
// any protocol. A name holding one is given to FFmpeg as the name of the
// descriptor it was opened on, which is no pattern and names that file alone.
constexpr const char* pattern_characters = "%*?{";
constexpr const char* descriptor_folder = "/proc/self/fd/";

void open_capture(video_reader* video, const std::string& name)
{
    try {
        video->capture.open(name, cv::CAP_FFMPEG);
    } catch (const cv::Exception&) {
        video->capture.release();
    }
}

// Opens `path` without waiting (in case it has become a pipe since it was
// looked at) and checks, once it is open, that it is still a regular file;
// FFmpeg then opens a descriptor of its own on the same file, through
// /proc/self/fd. With `keep_fd` the descriptor stays open in the reader, for a
// seeker that opens the file again by the same name.
void open_by_descriptor(video_reader* video, const char* path, bool keep_fd)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        open_capture(video, file_protocol + (descriptor_folder + std::to_string(fd)));
    if (keep_fd && video->capture.isOpened())
        video->kept_fd = fd;
    else
        close(fd);
}

video_reader* open_reader(const char* path, bool keep_fd)
{
    // Once for the process: changing the environment while other threads
    // may read it is not safe.
    static std::once_flag once;
    std::call_once(once, [] { setenv(ffmpeg_log_level_variable, ffmpeg_log_quiet, 0); });
    video_reader* video = new video_reader;
    // Looked at before anything opens it: opening a pipe to read waits for a
    // writer, and a device may give bytes for ever.
    struct stat status {};
    if (stat(path, &status) != 0)
        return video;
    if (!S_ISREG(status.st_mode)) {
        video->not_a_file = file_kind(status.st_mode);
        return video;
    }
    if (std::strpbrk(path, pattern_characters) != nullptr)
        open_by_descriptor(video, path, keep_fd);
    else
        open_capture(video, file_protocol + std::string(path));
    return video;
}

}  // namespace

video_reader* open_video(const char* path) { return open_reader(path, false); }

video_reader* open_video_at(const char* path, long first_frame)
{
    video_reader* video = open_reader(path, true);
    if (!video->capture.isOpened())
        return video;
    // The name FFmpeg is given, as the capture was given it.
    const std::string name = video->kept_fd >= 0 ? file_protocol + (descriptor_folder + std::to_string(video->kept_fd))
                                                 : file_protocol + std::string(path);
    video->seeker = open_frame_seeker(name.c_str());
    if (video->seeker == nullptr)
        video->capture.release();  // no frame, as a capture that cannot read gives none
    video->position = first_frame;
    return video;
}

frame_seeker* video_seeker(const video_reader* video) { return video->seeker; }

long video_position(const video_reader* video) { return video->position; }

const char* video_not_a_file(const video_reader* video) { return video->not_a_file; }

bool decode_video_frame_into(video_reader* video, cv::Mat& pixels)
{
    if (!video->capture.isOpened())
        return false;
    if (video->seeker != nullptr) {
        const cv::Mat frame = seek_frame(video->seeker, video->position);
        if (frame.empty())
            return false;
        frame.copyTo(pixels);  // the seeker's buffer is shared with its cache
        ++video->position;
        return true;
    }
    try {
        const bool read = video->capture.read(pixels) && !pixels.empty() && pixels.type() == CV_8UC3;
        video->position += read;
        return read;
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
    // The seeker decodes no frame it is not asked for: passing over one is
    // counting it, where the video has it.
    if (video->seeker != nullptr) {
        if (video->position >= frame_count(video->seeker))
            return false;
        ++video->position;
        return true;
    }
    try {
        const bool grabbed = video->capture.grab();
        video->position += grabbed;
        return grabbed;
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

long indexed_frame_count(const char* path)
{
    video_reader* video = open_video_at(path, 0);
    frame_seeker* seeker = video_seeker(video);
    const long frames = seeker != nullptr && seeker_work_done(seeker).timestamps_trusted ? frame_count(seeker) : -1;
    close_video(video);
    return frames;
}

double video_frame_rate(const video_reader* video)
{
    if (!video->capture.isOpened())
        return 0;
    const double rate = video->capture.get(cv::CAP_PROP_FPS);
    return rate > 0 ? rate : 0;
}

void close_video(video_reader* video)
{
    if (video->seeker != nullptr)
        close_frame_seeker(video->seeker);
    if (video->kept_fd >= 0)
        close(video->kept_fd);
    delete video;
}
