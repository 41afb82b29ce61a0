#include "common/frame_seeker.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "common/frame_index.h"
#include "common/stream_decoder.h"

namespace {

// The last frames given out are kept, so that asking for the same frame again
// (the same step with other settings) costs nothing: by default the bytes of a
// few 1080p frames, unless the seeker's owner sets more (set_seeker_cache).
constexpr size_t cached_frames = 8;
constexpr size_t default_cached_bytes = 64 << 20;

enum class outcome { found, missed, damaged, untrustworthy };

}  // namespace

struct frame_seeker {
    std::mutex lock;
    std::string path;
    stream_decoder decoder;
    frame_index index;
    std::vector<std::pair<int64_t, long>> packet_at_time;  // (pts, packet), sorted

    // The decode under way. With trusted timestamps, `next_packet` is the
    // packet the demuxer gives next, and pictures shown before `valid_from`
    // are leading pictures of the group the decode began in: they refer to the
    // group before it, so this decode does not give them. `last_frame` is the
    // number of the last frame this decode gave out.
    bool decoding = false;
    long start = 0;
    long next_packet = 0;
    int64_t valid_from = 0;
    long last_frame = -1;
    long counted_frames = -1;  // untrusted timestamps: frames of a whole decode, once known

    std::deque<std::pair<long, cv::Mat>> cache;  // newest first
    size_t cache_size = 0;
    size_t cached_bytes = default_cached_bytes;
    seeker_work work{};
};

namespace {

bool same_packet(const packet_info& a, const packet_info& b)
{
    return a.pts == b.pts && a.dts == b.dts && a.key == b.key && a.discard == b.discard;
}

void remember(frame_seeker& s, long n, const cv::Mat& pixels)
{
    const size_t bytes = pixels.total() * pixels.elemSize();
    s.cache.emplace_front(n, pixels);
    s.cache_size += bytes;
    while (s.cache.size() > 1 && (s.cache.size() > cached_frames || s.cache_size > s.cached_bytes)) {
        const cv::Mat& old = s.cache.back().second;
        s.cache_size -= old.total() * old.elemSize();
        s.cache.pop_back();
    }
}

cv::Mat cached(const frame_seeker& s, long n)
{
    for (const auto& [frame, pixels] : s.cache)
        if (frame == n)
            return pixels;
    return {};
}

cv::Mat convert(frame_seeker& s, long n)
{
    ++s.work.pictures_converted;
    cv::Mat pixels = s.decoder.picture_pixels();
    if (!pixels.empty())
        remember(s, n, pixels);
    return pixels;
}

bool reopen(frame_seeker& s)
{
    std::string error;
    s.decoding = false;
    return s.decoder.open(s.path, error);
}

// The timestamps turned out not to number the frames: from here on frames
// come from decodes begun at the start, and nothing the index led to is kept.
void distrust(frame_seeker& s)
{
    s.index.trusted = false;
    s.index.distrusted_because = "a frame was not where its timestamps put it";
    s.decoding = false;
    s.cache.clear();
    s.cache_size = 0;
}

long packet_with_time(const frame_seeker& s, int64_t pts)
{
    const auto at = std::lower_bound(s.packet_at_time.begin(), s.packet_at_time.end(), std::make_pair(pts, 0L));
    return at != s.packet_at_time.end() && at->first == pts ? at->second : -1;
}

// Reads packets, without decoding, until packet `q` is the next to send. False
// where the demuxer's packets are not the ones the index lists there.
bool read_up_to(frame_seeker& s, long q, bool from_start)
{
    packet_info packet;
    long at = from_start ? 0 : -1;
    while (s.decoder.read_packet(packet)) {
        if (at < 0 && (packet.pts == missing_time || (at = packet_with_time(s, packet.pts)) < 0))
            return false;
        if (at > q || !same_packet(packet, s.index.packets[at]))
            return false;
        if (at == q)
            return true;
        ++at;
    }
    return false;
}

// Starts a decode at key packet `q`: by the demuxer's seek where that lands at
// or before `q`, else by reading packets from the start of the file up to `q`.
bool start_at(frame_seeker& s, long q)
{
    const packet_info& key = s.index.packets[q];
    const int64_t target = key.dts == missing_time ? key.pts : std::min(key.pts, key.dts);
    if (!(s.decoder.seek_before(target) && read_up_to(s, q, false))) {
        if (!reopen(s) || !read_up_to(s, q, true))
            return false;
    }
    ++s.work.starts;
    s.work.starts_at_first += q == 0;
    ++s.work.packets_decoded;
    s.decoder.send_packet();
    s.decoding = true;
    s.start = q;
    s.next_packet = q + 1;
    s.valid_from = key.pts;
    s.last_frame = -1;
    return true;
}

// Decodes on until frame n is given out.
outcome decode_to(frame_seeker& s, long n, cv::Mat& pixels)
{
    const auto check_packet = [&](const packet_info& packet) {
        if (s.next_packet >= static_cast<long>(s.index.packets.size()) ||
            !same_packet(packet, s.index.packets[s.next_packet]))
            return false;
        ++s.next_packet;
        ++s.work.packets_decoded;
        return true;
    };
    decoded_info picture;
    while (s.decoder.next_picture(picture, check_packet)) {
        if (picture.pts == missing_time)
            return outcome::untrustworthy;
        if (picture.pts < s.valid_from)
            continue;
        const long m = frame_at_time(s.index, picture.pts);
        if (m < 0 || m <= s.last_frame)
            return outcome::untrustworthy;
        // The picture at the key packet's time must be intra-coded, and a
        // decode begun after the first packet must meet no damaged picture,
        // since a decode from the start may conceal it otherwise. Else the
        // decode starts further back.
        if (s.last_frame < 0 && picture.pts == s.valid_from && !picture.intra)
            return outcome::missed;
        if (picture.damaged && s.start > 0)
            return outcome::damaged;
        s.last_frame = m;
        if (m == n) {
            pixels = convert(s, n);
            return outcome::found;
        }
        if (m > n)
            return outcome::missed;
    }
    s.decoding = false;
    return s.next_packet < static_cast<long>(s.index.packets.size()) ? outcome::untrustworthy : outcome::missed;
}

bool may_go_on(const frame_seeker& s, long n)
{
    return s.decoding && s.last_frame < n && s.index.frame_pts[n] >= s.valid_from &&
           start_packet(s.index, n, static_cast<long>(s.index.packets.size())) <= s.next_packet;
}

cv::Mat frame_by_index(frame_seeker& s, long n)
{
    long before = static_cast<long>(s.index.packets.size());
    for (;;) {
        if (!may_go_on(s, n)) {
            const long q = start_packet(s.index, n, before);
            if (q < 0 || !start_at(s, q))
                break;
        }
        cv::Mat pixels;
        const outcome result = decode_to(s, n, pixels);
        if (result == outcome::found)
            return pixels;
        if (result == outcome::untrustworthy || s.start == 0)
            break;
        // After a damaged picture the decode goes back to the video's start at
        // once, not one group back: what counts is how a decode from the start
        // conceals the damage.
        before = result == outcome::damaged ? 1 : s.start;
        s.decoding = false;
    }
    distrust(s);
    return {};
}

cv::Mat frame_from_start(frame_seeker& s, long n)
{
    if (s.counted_frames >= 0 && n >= s.counted_frames)
        return {};
    if (!(s.decoding && s.last_frame < n)) {
        if (!reopen(s))
            return {};
        ++s.work.starts;
        ++s.work.starts_at_first;
        s.decoding = true;
        s.last_frame = -1;
    }
    const auto count_packet = [&](const packet_info&) {
        ++s.work.packets_decoded;
        return true;
    };
    decoded_info picture;
    while (s.decoder.next_picture(picture, count_packet)) {
        if (++s.last_frame == n)
            return convert(s, n);
    }
    s.decoding = false;
    s.counted_frames = s.last_frame + 1;
    return {};
}

frame_index read_index(stream_decoder& decoder)
{
    std::vector<packet_info> packets;
    packet_info packet;
    while (decoder.read_packet(packet))
        packets.push_back(packet);
    return index_packets(std::move(packets));
}

}  // namespace

frame_seeker* open_frame_seeker(const char* path, std::string* error)
{
    auto* s = new frame_seeker;
    s->path = path;
    std::string why;
    if (!s->decoder.open(s->path, why)) {
        if (error != nullptr)
            *error = why;
        delete s;
        return nullptr;
    }
    s->index = read_index(s->decoder);
    for (long p = 0; p < static_cast<long>(s->index.packets.size()); ++p)
        if (s->index.packets[p].pts != missing_time)
            s->packet_at_time.emplace_back(s->index.packets[p].pts, p);
    std::sort(s->packet_at_time.begin(), s->packet_at_time.end());
    return s;
}

frame_seeker* copy_frame_seeker(frame_seeker* first, int decoder_threads, std::string* error)
{
    auto* s = new frame_seeker;
    {
        const std::lock_guard<std::mutex> hold(first->lock);
        s->path = first->path;
        s->index = first->index;
        s->packet_at_time = first->packet_at_time;
        s->counted_frames = first->counted_frames;
    }
    s->cached_bytes = 0;  // the last frame alone
    s->decoder.set_threads(decoder_threads);
    std::string why;
    if (!s->decoder.open(s->path, why)) {
        if (error != nullptr)
            *error = why;
        delete s;
        return nullptr;
    }
    return s;
}

void set_seeker_cache(frame_seeker* s, size_t bytes)
{
    const std::lock_guard<std::mutex> hold(s->lock);
    s->cached_bytes = bytes;
}

long frame_count(frame_seeker* s)
{
    const std::lock_guard<std::mutex> hold(s->lock);
    if (s->index.trusted)
        return static_cast<long>(s->index.frame_pts.size());
    if (s->counted_frames < 0)
        frame_from_start(*s, -2);  // decodes to the end, counting
    return s->counted_frames;
}

long known_frame_count(frame_seeker* s, std::string& why)
{
    const std::lock_guard<std::mutex> hold(s->lock);
    if (s->index.trusted)
        return static_cast<long>(s->index.frame_pts.size());
    if (s->counted_frames >= 0)
        return s->counted_frames;
    why = "its packets' timestamps cannot number its frames (" + s->index.distrusted_because + ")";
    return -1;
}

cv::Mat seek_frame(frame_seeker* s, long n)
{
    const std::lock_guard<std::mutex> hold(s->lock);
    if (n < 0)
        return {};
    if (cv::Mat pixels = cached(*s, n); !pixels.empty())
        return pixels;
    if (s->index.trusted) {
        if (n >= static_cast<long>(s->index.frame_pts.size()))
            return {};
        if (cv::Mat pixels = frame_by_index(*s, n); !pixels.empty())
            return pixels;
        // The index failed for this frame and is no longer trusted: the frame
        // is the one a decode from the start gives.
    }
    return frame_from_start(*s, n);
}

long decode_start(frame_seeker* s, long n)
{
    const std::lock_guard<std::mutex> hold(s->lock);
    if (!s->index.trusted || n < 0 || n >= static_cast<long>(s->index.frame_pts.size()))
        return -1;
    return start_packet(s->index, n, static_cast<long>(s->index.packets.size()));
}

seeker_work seeker_work_done(frame_seeker* s)
{
    const std::lock_guard<std::mutex> hold(s->lock);
    seeker_work work = s->work;
    work.timestamps_trusted = s->index.trusted;
    return work;
}

void close_frame_seeker(frame_seeker* s) { delete s; }
