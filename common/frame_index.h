#pragma once

// Where each frame of a video lies among its packets, worked out from the
// packets' timestamps and key flags alone, without decoding.

#include <cstdint>
#include <string>
#include <vector>

// What the demuxer says of one packet of the video stream. Timestamps are in
// the stream's units; missing_time where the container gives none.
struct packet_info {
    int64_t pts;
    int64_t dts;
    bool key;
    bool discard;  // before the start of an edit list: decoded, never shown
    bool corrupt;
};

constexpr int64_t missing_time = INT64_MIN;

struct frame_index {
    std::vector<packet_info> packets;  // in the order they are read (decode order)
    // Whether the timestamps can number the frames: every shown packet has a
    // presentation time, no two share one, decode times never go back, the
    // first packet is a key frame and none is marked corrupt. Where
    // not, a frame can only be reached by decoding from the start.
    bool trusted = false;
    std::string distrusted_because;  // where not trusted: why, in words ("a packet is marked corrupt")
    std::vector<int64_t> frame_pts;      // frame n's presentation time, rising
    std::vector<long> frame_packet;      // frame n's packet
};

// Numbers the shown packets in presentation order, as a decoder outputs them.
frame_index index_packets(std::vector<packet_info> packets);

// The frame with presentation time pts, or -1.
long frame_at_time(const frame_index& index, int64_t pts);

// The packet at which decoding starts for frame `n`: the last key packet that
// is read no later than frame `n`'s own packet, whose presentation time is no
// later than frame `n`'s (it may be a packet an edit list hides), and that
// comes before packet `before` (the caller lowers `before` to step one group
// further back when a decode from the packet found fails). -1 where there is
// none. Frames shown before their key packet may refer to an earlier group, so
// they are not taken from a decode started at that key packet.
long start_packet(const frame_index& index, long n, long before);
