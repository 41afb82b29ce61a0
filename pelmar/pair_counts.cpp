#include "pelmar/pair_counts.h"

#include <tuple>

namespace {

// Pairs counted from frames already open rather than by a pipeline of its
// own. At 1080p, measured, one or two pairs counted on the calling thread
// cost less than opening the pipeline (its capture, its threads) and
// counting them there; from three on the pipeline's workers, counting pairs
// side by side, make up for its opening.
constexpr long pairs_from_frames = 2;

}  // namespace

pair_count_index::pair_count_index(std::string video_path, const pair_settings& settings, pair_found_source found)
    : video_(std::move(video_path)), settings_(settings), found_(std::move(found))
{
}

bool pair_count_index::same_detection(const pair_settings& a, const pair_settings& b)
{
    const auto detection = [](const pair_settings& s) {
        return std::tie(s.quality_level, s.min_distance, s.block_size, s.use_harris, s.detector_k, s.max_corners);
    };
    return detection(a) == detection(b);
}

long pair_count_index::pairs_counted()
{
    const std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<long>(carried_after_.size());
}

// The counts carried on after a pair whose frames gave found1 and found2.
void pair_count_index::count_one(int found1, int found2)
{
    const std::pair<int, int> carried = carried_after_.empty() ? std::pair<int, int>{0, 0} : carried_after_.back();
    carried_after_.push_back({carried_pair_count(carried.first, found1), carried_pair_count(carried.second, found2)});
}

// Counts on from the open frames until pairs are counted, or the run ends.
void pair_count_index::count_from_frames(long pairs)
{
    std::pair<int, int> found;
    while (static_cast<long>(carried_after_.size()) < pairs) {
        const long step = static_cast<long>(carried_after_.size()) + 1;
        if (!found_(step, found, ended_)) {
            run_ended_ = true;
            return;
        }
        count_one(found.first, found.second);
    }
}

// Counts on from the last pair counted until pairs are, or the run ends.
void pair_count_index::count_up_to(long pairs)
{
    if (found_ && pairs - static_cast<long>(carried_after_.size()) <= pairs_from_frames) {
        count_from_frames(pairs);
        return;
    }
    pair_start start;
    start.step = static_cast<long>(carried_after_.size()) + 1;
    start.counts_only = true;
    pair_pipeline* p = open_pair_pipeline_from(video_.c_str(), settings_, start);
    pair_step step;
    try {
        while (static_cast<long>(carried_after_.size()) < pairs) {
            if (!work_next_pair(p, step)) {
                run_ended_ = true;
                ended_ = {step.outcome, step.end, step.frames_read};
                break;
            }
            count_one(step.pocet_rohu, step.pocet_rohu_1);
        }
    } catch (...) {
        close_pair_pipeline(p);
        throw;
    }
    close_pair_pipeline(p);
}

void pair_count_index::learn(long step, int corners1, int corners2)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    if (!run_ended_ && step == static_cast<long>(carried_after_.size()) + 1)
        count_one(corners1, corners2);
}

bool pair_count_index::carried_into(long step, std::pair<int, int>& carried, pair_run_end* ended)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    const long before = step - 1;
    if (static_cast<long>(carried_after_.size()) < before && !run_ended_)
        count_up_to(before);
    if (static_cast<long>(carried_after_.size()) < before) {
        if (ended != nullptr)
            *ended = ended_;
        return false;
    }
    carried = before == 0 ? std::pair<int, int>{0, 0} : carried_after_[static_cast<size_t>(before - 1)];
    return true;
}
