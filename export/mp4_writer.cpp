#include "export/mp4_writer.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr const char* preferred_encoder = "libx264";
constexpr const char* x264_preset = "veryfast";
constexpr const char* x264_rate_factor = "18";  // near transparent for these pictures
constexpr int mpeg4_quantiser = 3;
// A fixed number of encoding threads: x264's output depends on it, and the
// same pictures must give the same file on any machine.
constexpr int encoder_threads = 4;
// The encoder's memory and its bytes, fixed whatever the budget or the
// machine:
// - no B-frames: x264's AVX-512 code for the B-frames' macroblock tree reads
//   memory it never wrote, so the bytes would change with what the heap held
//   before (from run to run in a Python process);
// - the threads share each frame's slices rather than each take a frame, and
//   the look-ahead is 5 frames, none more kept for the threads: at 1920 x 1080
//   some 135 MB an encoder instead of 270 MB, for files some 4 % larger.
constexpr const char* x264_settings = "bframes=0:rc-lookahead=5:sync-lookahead=0:sliced-threads=1";
constexpr int io_buffer_bytes = 1 << 16;
constexpr int rate_precision = 1 << 16;
constexpr mode_t file_mode = 0644;

// FFmpeg logs to standard error line by line (x264 its settings, the muxer
// its warnings); the export says what failed in one line of its own. The
// level is FFmpeg's, for the whole process, and set once.
void quiet_ffmpeg()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace

mp4_writer::~mp4_writer()
{
    avcodec_free_context(&codec_);
    if (format_ != nullptr) {
        if (format_->pb != nullptr) {
            av_freep(&format_->pb->buffer);
            avio_context_free(&format_->pb);
        }
        avformat_free_context(format_);
    }
    sws_freeContext(scale_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    close_file();
}

void mp4_writer::close_file()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int mp4_writer::write_bytes(void* self, std::uint8_t* bytes, int size)
{
    auto* w = static_cast<mp4_writer*>(self);
    for (int done = 0; done < size;) {
        const ssize_t n = ::write(w->fd_, bytes + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            if (w->io_error_ == 0)
                w->io_error_ = error;
            return AVERROR(error);
        }
        done += static_cast<int>(n);
    }
    return size;
}

std::int64_t mp4_writer::seek(void* self, std::int64_t offset, int whence)
{
    auto* w = static_cast<mp4_writer*>(self);
    if (whence == AVSEEK_SIZE) {
        struct stat status {};
        return fstat(w->fd_, &status) == 0 ? static_cast<std::int64_t>(status.st_size) : AVERROR(errno);
    }
    const off_t at = lseek(w->fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    if (at < 0) {
        if (w->io_error_ == 0)
            w->io_error_ = errno;
        return AVERROR(errno);
    }
    return at;
}

std::string mp4_writer::reason(int av_error) const
{
    if (io_error_ != 0)
        return std::strerror(io_error_);
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(av_error, text, sizeof text);
    return std::string("FFmpeg: ") + text;
}

std::string mp4_writer::open(const std::string& path, cv::Size size, int channels, double frames_per_second)
{
    quiet_ffmpeg();
    size_ = size;
    channels_ = channels;
    // Never through a link planted at the hidden name (see open_partial).
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, file_mode);
    if (fd_ < 0)
        return std::strerror(errno);
    const AVCodec* codec = avcodec_find_encoder_by_name(preferred_encoder);
    const bool x264 = codec != nullptr;
    if (!x264)
        codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (codec == nullptr)
        return "FFmpeg has no encoder for it";
    if (const int r = avformat_alloc_output_context2(&format_, nullptr, "mp4", nullptr); r < 0)
        return reason(r);
    format_->flags |= AVFMT_FLAG_BITEXACT;
    codec_ = avcodec_alloc_context3(codec);
    if (codec_ == nullptr)
        return "out of memory";
    const AVRational rate = av_d2q(frames_per_second, rate_precision);
    codec_->width = size.width;
    codec_->height = size.height;
    codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    codec_->time_base = av_inv_q(rate);
    codec_->framerate = rate;
    codec_->thread_count = encoder_threads;
    codec_->flags |= AV_CODEC_FLAG_BITEXACT;
    if (format_->oformat->flags & AVFMT_GLOBALHEADER)
        codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (x264) {
        av_dict_set(&options, "preset", x264_preset, 0);
        av_dict_set(&options, "crf", x264_rate_factor, 0);
        av_dict_set(&options, "x264-params", x264_settings, 0);
    } else {
        codec_->flags |= AV_CODEC_FLAG_QSCALE;
        codec_->global_quality = FF_QP2LAMBDA * mpeg4_quantiser;
    }
    const int opened = avcodec_open2(codec_, codec, &options);
    av_dict_free(&options);
    if (opened < 0)
        return reason(opened);

    stream_ = avformat_new_stream(format_, nullptr);
    if (stream_ == nullptr)
        return "out of memory";
    stream_->time_base = codec_->time_base;
    if (const int r = avcodec_parameters_from_context(stream_->codecpar, codec_); r < 0)
        return reason(r);
    auto* buffer = static_cast<unsigned char*>(av_malloc(io_buffer_bytes));
    if (buffer == nullptr)
        return "out of memory";
    format_->pb = avio_alloc_context(buffer, io_buffer_bytes, 1, this, nullptr, write_bytes, seek);
    if (format_->pb == nullptr) {
        av_free(buffer);
        return "out of memory";
    }
    if (const int r = avformat_write_header(format_, nullptr); r < 0)
        return reason(r);

    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (frame_ == nullptr || packet_ == nullptr)
        return "out of memory";
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = size.width;
    frame_->height = size.height;
    if (const int r = av_frame_get_buffer(frame_, 0); r < 0)
        return reason(r);
    scale_ = sws_getContext(size.width, size.height, channels == 1 ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_BGR24, size.width,
                            size.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (scale_ == nullptr)
        return "FFmpeg cannot convert the pictures";
    return io_error_ != 0 ? std::strerror(io_error_) : "";
}

std::string mp4_writer::send(const AVFrame* frame)
{
    if (const int r = avcodec_send_frame(codec_, frame); r < 0)
        return reason(r);
    for (;;) {
        const int r = avcodec_receive_packet(codec_, packet_);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            break;
        if (r < 0)
            return reason(r);
        // Each picture lasts one frame; without it the index would end the
        // video at the last picture's start, and readers drop that picture.
        if (packet_->duration == 0)
            packet_->duration = 1;
        av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        if (const int w = av_interleaved_write_frame(format_, packet_); w < 0)
            return reason(w);
    }
    return io_error_ != 0 ? std::strerror(io_error_) : "";
}

std::string mp4_writer::write(const cv::Mat& picture)
{
    if (picture.size() != size_ || picture.channels() != channels_ || picture.depth() != CV_8U)
        return "a picture of another size or kind than the first";
    if (const int r = av_frame_make_writable(frame_); r < 0)
        return reason(r);
    // sws_scale reads four planes' pointers and strides whatever the format:
    // the planes a packed picture does not have are given as none, not left
    // to what the stack holds.
    const std::uint8_t* rows[AV_NUM_DATA_POINTERS] = {picture.data};
    const int steps[AV_NUM_DATA_POINTERS] = {static_cast<int>(picture.step)};
    sws_scale(scale_, rows, steps, 0, size_.height, frame_->data, frame_->linesize);
    frame_->pts = frames_++;
    return send(frame_);
}

std::string mp4_writer::finish(bool durable)
{
    std::string error = send(nullptr);
    if (error.empty())
        if (const int r = av_write_trailer(format_); r < 0)
            error = reason(r);
    if (error.empty()) {
        avio_flush(format_->pb);
        if (io_error_ != 0 || format_->pb->error < 0)
            error = reason(format_->pb->error);
    }
    if (error.empty() && durable && fdatasync(fd_) != 0)
        error = std::strerror(errno);
    const int closed = ::close(fd_);
    fd_ = -1;
    if (error.empty() && closed != 0)
        error = std::strerror(errno);
    return error;
}
