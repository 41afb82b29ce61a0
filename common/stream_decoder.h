#pragma once

// One file's first video stream through FFmpeg's libraries: its packets read
// without decoding, decoded, and each picture converted to blue-green-red as
// OpenCV's FFmpeg capture converts it.

#include <cstdint>
#include <functional>
#include <string>

#include <opencv2/core.hpp>

#include "common/frame_index.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// What the decoder says of a picture it gives out.
struct decoded_info {
    int64_t pts;      // the presentation time it carries, or missing_time
    bool intra;       // coded without reference to another picture
    bool damaged;     // the decoder found errors in it
};

class stream_decoder {
public:
    stream_decoder() = default;
    ~stream_decoder();
    stream_decoder(const stream_decoder&) = delete;
    stream_decoder& operator=(const stream_decoder&) = delete;

    // Opens (or opens again) path at its start. False with error set, naming
    // the file, where it cannot be opened or its video cannot be decoded.
    bool open(const std::string& path, std::string& error);

    // The decoder's threads from the next open on: 0 (FFmpeg's choice) unless
    // set, fewer where several decoders work side by side.
    void set_threads(int threads) { threads_ = threads; }

    // Reads the next packet of the video stream without decoding it; it is
    // kept until the next read and can then be sent. False at the end.
    bool read_packet(packet_info& info);

    // Gives the packet last read to the decoder.
    void send_packet();

    // Moves the demuxer to a key frame at or before pts (stream units) and
    // empties the decoder; false where the demuxer cannot seek.
    bool seek_before(int64_t pts);

    // The next picture the decoder gives out, reading and sending packets as
    // it needs them (each read packet passed to on_packet first, which may
    // refuse it: then false), and draining the decoder at the end of the
    // file. False at the end or when refused.
    bool next_picture(decoded_info& info, const std::function<bool(const packet_info&)>& on_packet);

    // The picture last given out: 8-bit blue-green-red, rows packed, turned
    // as the stream's display matrix says, in a new buffer.
    cv::Mat picture_pixels();

private:
    void close();
    bool receive(decoded_info& info);

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* converted_ = nullptr;  // the last picture in blue-green-red
    SwsContext* scale_ = nullptr;
    int stream_ = -1;
    int threads_ = 0;
    int rotation_ = 0;        // degrees clockwise the picture is turned to show it
    bool drained_ = false;    // the end-of-stream packet was sent
    bool have_packet_ = false;
};
