#pragma once

// One MP4 video written through FFmpeg's own libraries (libavformat,
// libavcodec, libswscale) into a file descriptor of ours: every write, seek
// and flush goes through calls made here, so each failure (a full disk, a
// file size limit, an I/O error) is seen and named, which OpenCV's video
// writer does not do. H.264 (x264) where FFmpeg has it, else MPEG-4 part 2,
// in 4:2:0 as players expect; the same pictures always give the same bytes.

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

// What one encoder holds for each pixel of its pictures: the frames of its
// look-ahead and of its threads (some 135 MB at 1920 x 1080).
constexpr double mp4_encoder_bytes_per_pixel = 65;

class mp4_writer {
public:
    mp4_writer() = default;
    ~mp4_writer();  // frees everything; a file still open is closed, not removed
    mp4_writer(const mp4_writer&) = delete;
    mp4_writer& operator=(const mp4_writer&) = delete;

    // Creates the file at path for pictures of size (even width and height)
    // and channels (1: gray, 3: blue-green-red), played at frames_per_second.
    // Returns the reason it cannot, or nothing.
    std::string open(const std::string& path, cv::Size size, int channels, double frames_per_second);
    bool is_open() const { return format_ != nullptr; }
    // Encodes and writes the next picture. Returns the reason it cannot, or
    // nothing.
    std::string write(const cv::Mat& picture);
    // Writes what the encoder holds and the file's index, flushes the file to
    // the disk when durable and closes it. Returns the reason it cannot, or
    // nothing; the file is closed either way.
    std::string finish(bool durable);

    long frames_written() const { return frames_; }

private:
    static int write_bytes(void* self, std::uint8_t* bytes, int size);
    static std::int64_t seek(void* self, std::int64_t offset, int whence);
    std::string send(const AVFrame* frame);
    std::string reason(int av_error) const;
    void close_file();

    int fd_ = -1;
    int io_error_ = 0;  // the first errno of a write or seek
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVStream* stream_ = nullptr;
    SwsContext* scale_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    cv::Size size_;
    int channels_ = 0;
    long frames_ = 0;
};
