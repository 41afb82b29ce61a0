#include "pelmar/pair_counts.h"

#include <tuple>

pair_count_index::pair_count_index(std::string video_path, const pair_settings& settings)
    : video_(std::move(video_path)), settings_(settings)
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

// Counts on from the last pair counted until pairs are, or the run ends.
void pair_count_index::count_up_to(long pairs)
{
    pair_start start;
    start.step = static_cast<long>(carried_after_.size()) + 1;
    start.counts_only = true;
    pair_pipeline* p = open_pair_pipeline_from(video_.c_str(), settings_, start);
    std::pair<int, int> carried = carried_after_.empty() ? std::pair<int, int>{0, 0} : carried_after_.back();
    pair_step step;
    try {
        while (static_cast<long>(carried_after_.size()) < pairs) {
            if (!work_next_pair(p, step)) {
                run_ended_ = true;
                ended_ = {step.outcome, step.end, step.frames_read};
                break;
            }
            carried = {carried_pair_count(carried.first, step.pocet_rohu),
                       carried_pair_count(carried.second, step.pocet_rohu_1)};
            carried_after_.push_back(carried);
        }
    } catch (...) {
        close_pair_pipeline(p);
        throw;
    }
    close_pair_pipeline(p);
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
