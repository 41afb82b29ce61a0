/*
 * Remuxes one video stream by reading the source's packets twice or more: one full read measures
 * the stream's length, then each pass seeks back to the start and writes the packets with their
 * times shifted by the passes before it. The contexts and the packet sit in one struct whose
 * destructor frees them, so any failing step can return its message at once.
 */
#include "bench/stream_copy.h"

#include <algorithm>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace {

std::string reason(int av_error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(av_error, text, sizeof text);
    return text;
}

// Both contexts, released on every way out.
struct copy_files {
    AVFormatContext* in = nullptr;
    AVFormatContext* out = nullptr;
    AVPacket* packet = av_packet_alloc();
    ~copy_files()
    {
        av_packet_free(&packet);
        avformat_close_input(&in);
        // Closed before the context that holds pb is freed; formats flagged AVFMT_NOFILE never had
        // it opened here.
        if (out != nullptr && !(out->oformat->flags & AVFMT_NOFILE))
            avio_closep(&out->pb);
        avformat_free_context(out);
    }
};

// The end of the stream in its own units: past the latest packet's end.
int64_t stream_end(AVFormatContext* in, int stream, AVPacket* packet)
{
    int64_t end = 0;
    while (av_read_frame(in, packet) >= 0) {
        // Packets come in decoding order, so with B-frames the last one read need not end last.
        // Times 0, 1024, 512 of duration 512 give 1536; an unknown duration of 0 counts as 1.
        if (packet->stream_index == stream && packet->pts != AV_NOPTS_VALUE)
            end = std::max(end, packet->pts + std::max<int64_t>(packet->duration, 1));
        av_packet_unref(packet);
    }
    return end;
}

}  // namespace

std::string copy_stream_times(const std::string& source, const std::string& target, int times)
{
    copy_files f;
    if (f.packet == nullptr)
        return "no memory for a packet";
    if (const int r = avformat_open_input(&f.in, source.c_str(), nullptr, nullptr); r < 0)
        return source + ": " + reason(r);
    if (const int r = avformat_find_stream_info(f.in, nullptr); r < 0)
        return source + ": " + reason(r);
    const int stream = av_find_best_stream(f.in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0)
        return source + ": no video stream";
    if (const int r = avformat_alloc_output_context2(&f.out, nullptr, nullptr, target.c_str()); r < 0)
        return target + ": " + reason(r);
    const AVStream* from = f.in->streams[stream];
    AVStream* to = avformat_new_stream(f.out, nullptr);
    if (to == nullptr || avcodec_parameters_copy(to->codecpar, from->codecpar) < 0)
        return target + ": cannot add the video stream";
    // Zero lets the muxer pick a tag its own container accepts.
    to->codecpar->codec_tag = 0;
    to->time_base = from->time_base;
    if (!(f.out->oformat->flags & AVFMT_NOFILE))
        if (const int r = avio_open(&f.out->pb, target.c_str(), AVIO_FLAG_WRITE); r < 0)
            return target + ": " + reason(r);
    if (const int r = avformat_write_header(f.out, nullptr); r < 0)
        return target + ": " + reason(r);
    // This leaves the input at its end, so even the first pass must seek.
    const int64_t length = stream_end(f.in, stream, f.packet);
    for (int pass = 0; pass < times; ++pass) {
        if (const int r = av_seek_frame(f.in, stream, 0, AVSEEK_FLAG_BACKWARD); r < 0)
            return source + ": " + reason(r);
        while (av_read_frame(f.in, f.packet) >= 0) {
            if (f.packet->stream_index == stream) {
                // In source units, hence before the rescale: with length 1536, pass 2 adds 3072.
                const int64_t shift = pass * length;
                if (f.packet->pts != AV_NOPTS_VALUE)
                    f.packet->pts += shift;
                if (f.packet->dts != AV_NOPTS_VALUE)
                    f.packet->dts += shift;
                f.packet->stream_index = 0;
                // Writing the header may have changed the output's time base, so it is read from
                // the stream again.
                av_packet_rescale_ts(f.packet, from->time_base, f.out->streams[0]->time_base);
                f.packet->pos = -1;
                if (const int r = av_interleaved_write_frame(f.out, f.packet); r < 0)
                    return target + ": " + reason(r);
            }
            // Frees other streams' packets; a written one is already blank, its reference taken by
            // the muxer.
            av_packet_unref(f.packet);
        }
    }
    if (const int r = av_write_trailer(f.out); r < 0)
        return target + ": " + reason(r);
    return {};
}
