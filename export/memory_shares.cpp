#include "export/memory_shares.h"

#include <algorithm>

namespace {

// What the process holds whatever it keeps in flight: its libraries, the
// decoder and the frames read ahead (64 MiB), OpenCV's and FFmpeg's threads.
constexpr size_t fixed_bytes = size_t(192) << 20;
// The rest is shared in parts, of which the steps take most.
constexpr size_t step_parts = 8, picture_parts = 3, video_picture_parts = 1;
// The PNG pictures in flight gain nothing past this: several steps at 1080p,
// six pictures at 4K, each counted with its working copies.
constexpr size_t most_picture_bytes = size_t(512) << 20;

}  // namespace

memory_shares share_memory(size_t budget, size_t beside)
{
    const size_t held = fixed_bytes + beside;
    const size_t rest = budget > held ? budget - held : 0;
    const size_t part = rest / (step_parts + picture_parts + video_picture_parts);
    // A share of 0 would mean no bound for the steps; one byte lets one step
    // through at a time.
    return {std::max(size_t(1), step_parts * part), std::min(most_picture_bytes, picture_parts * part), video_picture_parts * part};
}

size_t pictures_within(size_t bytes, size_t picture_bytes, size_t most)
{
    if (picture_bytes == 0)
        return most;
    return std::clamp(bytes / picture_bytes, size_t(1), most);
}
