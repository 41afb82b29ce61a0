/*
 * Encodes generated pictures into small video files with chosen timestamps, key frames, rotation
 * and damage, then joins two clips or cuts off an index where the case asks for it. For a clip,
 * the encoder is opened first, its parameters and any display matrix go onto the muxer's stream,
 * and only then is the header written. Frames then pass one at a time through colour conversion
 * and drain, which encodes them, stamps the packets and hands them to the muxer. A last drain with
 * no frame flushes the encoder before the trailer is written.
 */
#include "tests/awkward_videos.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <opencv2/core.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "tests/test_video.h"

namespace {

constexpr int frames_per_second = 25;
constexpr int milliseconds = 1000;
constexpr int shortest_ms = 20;
constexpr int longest_ms = 80;
constexpr int mpeg4_quantiser = 4;
constexpr unsigned second_clip_seed = 7;
constexpr const char* avi_index_tag = "idx1";
// A damaged picture: a few bytes garbled in the middle of its packet's data,
// as a bad sector leaves it. The container stays whole; the decoder finds the
// fault in a key frame's picture and conceals it.
constexpr int garbled_bytes = 8;
constexpr uint8_t garble_pattern = 0x5a;

// Positive results pass as well as zero: avformat_write_header may return 1 on success.
void check(int result, const std::string& what)
{
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        throw std::runtime_error(what + ": " + text);
    }
}

// An output file with one video stream, closed (trailer written) by finish.
struct muxer {
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;

    muxer(const std::string& path, const char* format_name)
    {
        check(avformat_alloc_output_context2(&format, nullptr, format_name, path.c_str()), "muxer for " + path);
        stream = avformat_new_stream(format, nullptr);
        if (stream == nullptr)
            throw std::runtime_error("no stream in " + path);
    }
    // The stream's parameters and time base must be set before this. Writing the header may
    // replace the time base, so packets are scaled to the value the stream holds afterwards.
    void start(const std::string& path)
    {
        check(avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE), "opening " + path);
        check(avformat_write_header(format, nullptr), "header of " + path);
    }
    void write(AVPacket* packet) { check(av_interleaved_write_frame(format, packet), "writing a packet"); }
    void finish()
    {
        check(av_write_trailer(format), "trailer");
        // avio_closep also sets pb to null, which tells the destructor that nothing is left to
        // close.
        avio_closep(&format->pb);
    }
    ~muxer()
    {
        if (format != nullptr && format->pb != nullptr)
            avio_closep(&format->pb);
        avformat_free_context(format);
    }
};

AVCodecContext* open_encoder(const awkward_video& video, bool global_header)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(video.encoder);
    if (codec == nullptr)
        throw std::runtime_error(std::string("no encoder ") + video.encoder);
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->width = video.width;
    encoder->height = video.height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is a millisecond at a variable rate and a whole frame otherwise. frame_times counts
    // in the same units, so the two must change together.
    encoder->time_base = video.variable_rate ? AVRational{1, milliseconds} : AVRational{1, frames_per_second};
    encoder->framerate = {frames_per_second, 1};
    encoder->gop_size = video.gop;
    encoder->max_b_frames = video.b_frames;
    encoder->thread_count = 1;  // the same file on every machine
    if (global_header)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    if (std::string(video.encoder) == "libx264") {
        av_dict_set(&options, "preset", "veryfast", 0);
        av_dict_set(&options, "x264-params", video.x264_params, 0);
    } else {
        encoder->flags |= AV_CODEC_FLAG_QSCALE;
        // With the fixed-quantiser flag, quality is given in lambda units: FF_QP2LAMBDA is 118, so
        // quantiser 4 becomes 472.
        encoder->global_quality = FF_QP2LAMBDA * mpeg4_quantiser;
    }
    const int opened = avcodec_open2(encoder, codec, &options);
    // Freed before the result is checked, so that a throw does not leak what is left of the
    // options.
    av_dict_free(&options);
    check(opened, std::string("opening ") + video.encoder);
    return encoder;
}

// Each frame's time in the encoder's units.
std::vector<int64_t> frame_times(const awkward_video& video)
{
    std::vector<int64_t> times;
    // Seeded by the frame count, so a case gets the same times on every run.
    cv::RNG rng(video.frames);
    int64_t t = 0;
    for (int i = 0; i < video.frames; ++i) {
        times.push_back(t);
        // uniform leaves out its upper bound, hence the + 1 that lets 80 be drawn. Draws of 20, 80
        // and 35 give the times 0, 20, 100, 135; a fixed rate gives 0, 1, 2, 3.
        t += video.variable_rate ? rng.uniform(shortest_ms, longest_ms + 1) : 1;
    }
    return times;
}

void garble(AVPacket* packet)
{
    check(av_packet_make_writable(packet), "a packet to garble");
    // A packet of 1000 bytes has bytes 500 to 507 changed, one of 10 bytes only 5 to 9. XOR with a
    // non-zero pattern changes every byte it touches.
    for (int i = packet->size / 2; i < std::min(packet->size, packet->size / 2 + garbled_bytes); ++i)
        packet->data[i] ^= garble_pattern;
}

// One frame in may give no packet or several, as B-frames make the encoder hold pictures back. The
// caller owns packets, so the count runs on through a clip's calls and starts again for the next
// clip.
void drain(AVCodecContext* encoder, muxer& out, AVFrame* frame, int64_t shift, int damaged_packet, int& packets)
{
    check(avcodec_send_frame(encoder, frame), "encoding");
    AVPacket* packet = av_packet_alloc();
    while (avcodec_receive_packet(encoder, packet) == 0) {
        // The count moves only when damage is asked for, so 0 garbles nothing. With damaged_packet
        // 3, counts 0, 1 and 2 pass and the fourth packet is garbled.
        if (damaged_packet > 0 && packets++ == damaged_packet)
            garble(packet);
        // Scaled before the shift is added, because shift is already in the stream's units.
        av_packet_rescale_ts(packet, encoder->time_base, out.stream->time_base);
        packet->pts += shift;
        packet->dts += shift;
        packet->stream_index = out.stream->index;
        out.write(packet);
    }
    av_packet_free(&packet);
}

void encode_clip(const std::string& path, const awkward_video& video, unsigned seed)
{
    muxer out(path, video.format);
    // Some containers keep the codec's headers in the file header. The encoder must know this
    // before it opens, so that they are in the parameters copied next.
    AVCodecContext* encoder = open_encoder(video, out.format->oformat->flags & AVFMT_GLOBALHEADER);
    check(avcodec_parameters_from_context(out.stream->codecpar, encoder), "parameters");
    out.stream->time_base = encoder->time_base;
    if (video.rotation != 0) {
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(out.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        av_display_rotation_set(matrix, video.rotation);
    }
    out.start(path);
    // Worked out after start, once the time base is settled. In a base of 1/12800, an offset of -2
    // frames becomes -1024.
    const int64_t shift = av_rescale_q(video.start_offset, {1, frames_per_second}, out.stream->time_base);

    SwsContext* scale = sws_getContext(video.width, video.height, AV_PIX_FMT_BGR24, video.width, video.height,
                                       AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = video.width;
    frame->height = video.height;
    check(av_frame_get_buffer(frame, 0), "frame");
    const std::vector<cv::Mat> pictures = textured_frames(video.frames, video.width, video.height, seed);
    const std::vector<int64_t> times = frame_times(video);
    int packets = 0;
    for (int i = 0; i < video.frames; ++i) {
        // The encoder may still hold the last picture's buffer; writing into it would alter a
        // frame not yet encoded.
        check(av_frame_make_writable(frame), "frame");
        const uint8_t* rows[] = {pictures[i].data};
        const int steps[] = {static_cast<int>(pictures[i].step)};
        sws_scale(scale, rows, steps, 0, video.height, frame->data, frame->linesize);
        frame->pts = times[i];
        drain(encoder, out, frame, shift, video.damaged_packet, packets);
    }
    drain(encoder, out, nullptr, shift, video.damaged_packet, packets);
    out.finish();
    av_frame_free(&frame);
    sws_freeContext(scale);
    avcodec_free_context(&encoder);
}

// The clips' packets one after the other, each clip's timestamps moved past
// the end of the one before, as the concat demuxer joins files.
void join_clips(const std::string& path, const char* format_name, const std::vector<std::string>& clips)
{
    muxer out(path, format_name);
    int64_t offset = 0;
    for (size_t c = 0; c < clips.size(); ++c) {
        AVFormatContext* in = nullptr;
        check(avformat_open_input(&in, clips[c].c_str(), nullptr, nullptr), "opening " + clips[c]);
        check(avformat_find_stream_info(in, nullptr), "reading " + clips[c]);
        AVStream* source = in->streams[0];
        if (c == 0) {
            check(avcodec_parameters_copy(out.stream->codecpar, source->codecpar), "parameters");
            // A zero tag lets the output muxer choose its own for the codec.
            out.stream->codecpar->codec_tag = 0;
            out.stream->time_base = source->time_base;
            out.start(path);
        }
        AVPacket* packet = av_packet_alloc();
        int64_t end = offset;
        while (av_read_frame(in, packet) >= 0) {
            av_packet_rescale_ts(packet, source->time_base, out.stream->time_base);
            packet->pts += offset;
            packet->dts += offset;
            // With B-frames the last packet read need not be the last shown, so the largest end is
            // kept. Times 0, 3, 1, 2 of duration 1 end at 4, where the next clip starts. A missing
            // duration counts as one tick.
            end = std::max(end, packet->pts + std::max<int64_t>(packet->duration, 1));
            packet->stream_index = 0;
            packet->pos = -1;
            out.write(packet);
        }
        offset = end;
        av_packet_free(&packet);
        avformat_close_input(&in);
    }
    out.finish();
}

void remove_avi_index(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Searched from the end, as the same four bytes could turn up earlier in picture data. The cut
    // drops the tag and everything after it.
    const size_t at = bytes.rfind(avi_index_tag);
    if (at == std::string::npos)
        throw std::runtime_error("no index in " + path);
    std::filesystem::resize_file(path, at);
}

}  // namespace

void write_awkward_video(const std::string& path, const awkward_video& video)
{
    av_log_set_level(AV_LOG_QUIET);  // x264 reports its settings and figures
    if (video.joined) {
        const std::string first = path + ".first", second = path + ".second";
        encode_clip(first, video, 1);
        encode_clip(second, video, second_clip_seed);
        join_clips(path, video.format, {first, second});
        std::filesystem::remove(first);
        std::filesystem::remove(second);
    } else {
        encode_clip(path, video, 1);
    }
    // Done last, because the index is only there once the trailer has been written.
    if (video.index_removed)
        remove_avi_index(path);
}
