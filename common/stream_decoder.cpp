#include "common/stream_decoder.h"

#include <cmath>
#include <mutex>

#include <opencv2/core.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace {

// OpenCV's capture converts with these flags; its pictures are the ones to
// match bit for bit.
constexpr int conversion_flags = SWS_BICUBIC;
constexpr int conversion_alignment = 32;  // bytes
constexpr int full_turn = 360;

std::string reason(int av_error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(av_error, text, sizeof text);
    return text;
}

// As OpenCV turns the picture: clockwise by the display matrix's angle, and
// only by whole quarter turns.
int display_rotation(const AVStream* stream)
{
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (matrix == nullptr)
        return 0;
    const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(angle))
        return 0;
    const int degrees = static_cast<int>(std::lround(angle)) % full_turn;
    return degrees < 0 ? degrees + full_turn : degrees;
}

// FFmpeg logs damaged streams line by line on standard error; the callers
// report what fails themselves. Set once for the process.
void quiet_ffmpeg()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace

stream_decoder::~stream_decoder() { close(); }

void stream_decoder::close()
{
    sws_freeContext(scale_);
    scale_ = nullptr;
    av_frame_free(&frame_);
    av_frame_free(&converted_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    stream_ = -1;
}

bool stream_decoder::open(const std::string& path, std::string& error)
{
    quiet_ffmpeg();
    close();
    drained_ = false;
    have_packet_ = false;
    if (const int r = avformat_open_input(&format_, path.c_str(), nullptr, nullptr); r < 0) {
        error = path + ": " + reason(r);
        return false;
    }
    if (const int r = avformat_find_stream_info(format_, nullptr); r < 0) {
        error = path + ": " + reason(r);
        return false;
    }
    // The first video stream, as OpenCV's capture takes it.
    for (unsigned i = 0; i < format_->nb_streams && stream_ < 0; ++i)
        if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            stream_ = static_cast<int>(i);
    if (stream_ < 0) {
        error = path + ": no video stream";
        return false;
    }
    const AVStream* stream = format_->streams[stream_];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) {
        error = path + ": no decoder for its video";
        return false;
    }
    codec_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (codec_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
        error = path + ": out of memory";
        return false;
    }
    if (const int r = avcodec_parameters_to_context(codec_, stream->codecpar); r < 0) {
        error = path + ": " + reason(r);
        return false;
    }
    codec_->pkt_timebase = stream->time_base;
    // FFmpeg's choice unless set, as in OpenCV's capture. A sound stream gives
    // the same pictures on any count; a damaged picture is concealed
    // differently with the count (with several threads, from run to run).
    codec_->thread_count = threads_;
    if (const int r = avcodec_open2(codec_, codec, nullptr); r < 0) {
        error = path + ": " + reason(r);
        return false;
    }
    rotation_ = display_rotation(stream);
    return true;
}

bool stream_decoder::read_packet(packet_info& info)
{
    if (format_ == nullptr)
        return false;
    for (;;) {
        av_packet_unref(packet_);
        have_packet_ = false;
        if (av_read_frame(format_, packet_) < 0)
            return false;
        if (packet_->stream_index == stream_)
            break;
    }
    have_packet_ = true;
    info.pts = packet_->pts == AV_NOPTS_VALUE ? missing_time : packet_->pts;
    info.dts = packet_->dts == AV_NOPTS_VALUE ? missing_time : packet_->dts;
    info.key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    info.discard = (packet_->flags & AV_PKT_FLAG_DISCARD) != 0;
    info.corrupt = (packet_->flags & AV_PKT_FLAG_CORRUPT) != 0;
    return true;
}

void stream_decoder::send_packet()
{
    if (!have_packet_)
        return;
    // A packet the decoder refuses is passed over, as a sequential read
    // passes over it: the pictures it gives out are what counts.
    avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
    have_packet_ = false;
}

bool stream_decoder::seek_before(int64_t pts)
{
    if (format_ == nullptr)
        return false;
    if (av_seek_frame(format_, stream_, pts, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    avcodec_flush_buffers(codec_);
    av_packet_unref(packet_);
    have_packet_ = false;
    drained_ = false;
    return true;
}

bool stream_decoder::receive(decoded_info& info)
{
    if (avcodec_receive_frame(codec_, frame_) < 0)
        return false;
    info.pts = frame_->pts == AV_NOPTS_VALUE ? missing_time : frame_->pts;
    info.intra = frame_->key_frame != 0 || frame_->pict_type == AV_PICTURE_TYPE_I;
    info.damaged = frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0;
    return true;
}

bool stream_decoder::next_picture(decoded_info& info, const std::function<bool(const packet_info&)>& on_packet)
{
    if (codec_ == nullptr)
        return false;
    for (;;) {
        if (receive(info))
            return true;
        if (drained_)
            return false;
        packet_info packet;
        if (!read_packet(packet)) {
            avcodec_send_packet(codec_, nullptr);  // the pictures still held back for reordering
            drained_ = true;
            continue;
        }
        if (!on_packet(packet))
            return false;
        send_packet();
    }
}

cv::Mat stream_decoder::picture_pixels()
{
    const int width = frame_->width, height = frame_->height;
    scale_ = sws_getCachedContext(scale_, width, height, static_cast<AVPixelFormat>(frame_->format), width, height,
                                  AV_PIX_FMT_BGR24, conversion_flags, nullptr, nullptr, nullptr);
    if (scale_ == nullptr)
        return {};
    // swscale's vector code writes whole blocks of pixels: into rows packed
    // at an unaligned width it leaves the last pixels of each row unwritten,
    // and it writes past the end of the last row. OpenCV converts into a
    // picture FFmpeg lays out (aligned, padded rows), which gets every pixel.
    if (converted_ == nullptr || converted_->width != width || converted_->height != height) {
        av_frame_free(&converted_);
        converted_ = av_frame_alloc();
        if (converted_ == nullptr)
            return {};
        converted_->format = AV_PIX_FMT_BGR24;
        converted_->width = width;
        converted_->height = height;
        if (av_frame_get_buffer(converted_, conversion_alignment) < 0) {
            av_frame_free(&converted_);
            return {};
        }
    }
    sws_scale(scale_, frame_->data, frame_->linesize, 0, height, converted_->data, converted_->linesize);
    const cv::Mat pixels = cv::Mat(height, width, CV_8UC3, converted_->data[0], converted_->linesize[0]).clone();
    cv::Mat turned;
    switch (rotation_) {
    case 90: cv::rotate(pixels, turned, cv::ROTATE_90_CLOCKWISE); return turned;
    case 180: cv::rotate(pixels, turned, cv::ROTATE_180); return turned;
    case 270: cv::rotate(pixels, turned, cv::ROTATE_90_COUNTERCLOCKWISE); return turned;
    default: return pixels;
    }
}
