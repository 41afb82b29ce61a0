/*
 * Turns the packet list into two parallel tables, frame to time and frame to packet, which the
 * lookups then search. The packets are checked first: where a check fails, the tables stay empty
 * and only the packets and the reason are kept. An empty table gives -1 for a time, but asking it
 * for a start packet throws.
 */
#include "common/frame_index.h"

#include <algorithm>
#include <numeric>

namespace {

// Why the timestamps cannot number the frames, or nothing where they can.
const char* distrust_of(const std::vector<packet_info>& packets)
{
    if (packets.empty())
        return "the video has no packet";
    if (!packets.front().key)
        return "its first packet is no key frame";
    int64_t last_dts = missing_time;
    bool none_shown = true;
    for (const packet_info& p : packets) {
        if (p.corrupt)
            return "a packet is marked corrupt";
        if (p.dts != missing_time) {
            if (last_dts != missing_time && p.dts < last_dts)
                return "its decoding times go back";
            last_dts = p.dts;
        }
        // A hidden packet may lack a presentation time, but its corrupt mark and decoding time
        // have already counted.
        if (p.discard)
            continue;
        if (p.pts == missing_time)
            return "a packet has no presentation time";
        none_shown = false;
    }
    return none_shown ? "no packet is shown" : nullptr;
}

}  // namespace

frame_index index_packets(std::vector<packet_info> packets)
{
    frame_index index;
    index.packets = std::move(packets);
    if (const char* why = distrust_of(index.packets)) {
        index.distrusted_because = why;
        return index;
    }
    std::vector<long> shown;
    for (long i = 0; i < static_cast<long>(index.packets.size()); ++i)
        if (!index.packets[i].discard)
            shown.push_back(i);
    // Sorting puts equal times side by side for the check below. Packets with times 0, 3, 1, 2
    // give the order 0, 2, 3, 1, so frame 1 is packet 2.
    std::sort(shown.begin(), shown.end(),
              [&](long a, long b) { return index.packets[a].pts < index.packets[b].pts; });
    for (size_t i = 1; i < shown.size(); ++i)
        if (index.packets[shown[i]].pts == index.packets[shown[i - 1]].pts) {
            index.distrusted_because = "two packets have one presentation time";
            return index;
        }
    for (long p : shown)
        index.frame_pts.push_back(index.packets[p].pts);
    index.frame_packet = std::move(shown);
    index.trusted = true;
    return index;
}

long frame_at_time(const frame_index& index, int64_t pts)
{
    const auto at = std::lower_bound(index.frame_pts.begin(), index.frame_pts.end(), pts);
    if (at == index.frame_pts.end() || *at != pts)
        return -1;
    return static_cast<long>(at - index.frame_pts.begin());
}

long start_packet(const frame_index& index, long n, long before)
{
    const int64_t pts = index.frame_pts.at(n);
    // With key packet 4 at time 6 and frame n in packet 5 at time 5, packet 4 is passed over and
    // an earlier key is sought.
    for (long p = std::min(index.frame_packet.at(n), before - 1); p >= 0; --p) {
        const packet_info& packet = index.packets[p];
        if (packet.key && packet.pts != missing_time && packet.pts <= pts)
            return p;
    }
    return -1;
}
