#include "pelmar/pair_counts.h"

#include <tuple>

#include "common/parallel.h"

namespace {

// Pairs counted from frames already open rather than by a pipeline of its
// own. At 1080p, measured, one or two pairs counted on the calling thread
// cost less than opening the pipeline (its capture, its threads) and
// counting them there; from three on the pipeline's workers, counting pairs
// side by side, make up for its opening.
constexpr long pairs_from_frames = 2;

}  // namespace

pair_count_index::pair_count_index(std::string video_path, const pair_settings& settings, pair_found_source found,
                                   pair_found_workers workers)
    : video_(std::move(video_path)), settings_(settings), found_(std::move(found)), workers_(std::move(workers))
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

long pair_count_index::pairs_counted_side_by_side()
{
    const std::lock_guard<std::mutex> hold(mutex_);
    return side_by_side_;
}

// Adds the counts carried on after the next pair, whose frames gave `found1`
// and `found2` corners. Called holding counting_: only the count in progress
// adds to the counts, so it reads their number without mutex_.
void pair_count_index::count_one(int found1, int found2)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    const std::pair<int, int> carried = carried_after_.empty() ? std::pair<int, int>{0, 0} : carried_after_.back();
    carried_after_.push_back({carried_pair_count(carried.first, found1), carried_pair_count(carried.second, found2)});
}

// Notes that the whole run has no pair after the last counted, ending so.
void pair_count_index::end_run(const pair_run_end& ended)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    run_ended_ = true;
    ended_ = ended;
}

// Counts on from the open frames until `pairs` pairs are counted, or the run
// ends.
void pair_count_index::count_from_frames(long pairs)
{
    std::pair<int, int> found;
    while (static_cast<long>(carried_after_.size()) < pairs) {
        const long step = static_cast<long>(carried_after_.size()) + 1;
        pair_run_end ended;
        if (!found_(step, found, ended)) {
            end_run(ended);
            return;
        }
        count_one(found.first, found.second);
    }
}

// Counts on until `pairs` pairs are counted, or the run ends, with the
// workers' sources side by side: each source counts a contiguous range of
// pairs of its own, in order (a pair's corners found with no bound depend on
// no other pair). The results are then carried on in order, as count_one does,
// up to the first pair whose frames the run does not have. False where the
// workers give no sources.
bool pair_count_index::count_side_by_side(long pairs)
{
    const long first = static_cast<long>(carried_after_.size()) + 1;
    const long missing = pairs - static_cast<long>(carried_after_.size());
    std::vector<pair_found_source> sources = workers_(first, missing);
    if (sources.empty())
        return false;
    struct pair_found {
        bool found = false;
        std::pair<int, int> corners;
        pair_run_end ended;
    };
    std::vector<pair_found> counted(static_cast<size_t>(missing));
    const long workers = static_cast<long>(sources.size());
    // Each worker is a whole range of pairs: always worth a thread.
    parallel_loop(cv::Range(0, static_cast<int>(workers)), [&](const cv::Range& part) {
        for (long w = part.start; w < part.end; ++w) {
            for (long i = missing * w / workers; i < missing * (w + 1) / workers; ++i) {
                pair_found& c = counted[static_cast<size_t>(i)];
                c.found = sources[static_cast<size_t>(w)](first + i, c.corners, c.ended);
                if (!c.found)
                    break;  // the run ends there: no pair of the range after it is needed
            }
        }
    }, smallest_parallel_work);
    sources.clear();  // frees their decoders and buffers before carrying on
    for (const pair_found& c : counted) {
        if (!c.found) {
            end_run(c.ended);
            break;
        }
        count_one(c.corners.first, c.corners.second);
        const std::lock_guard<std::mutex> hold(mutex_);
        ++side_by_side_;
    }
    return true;
}

// Counts on from the last pair counted until `pairs` pairs are counted, or the
// run ends: from the open frames for a pair or two, else side by side, else
// with a pipeline of its own.
void pair_count_index::count_up_to(long pairs)
{
    if (found_ && pairs - static_cast<long>(carried_after_.size()) <= pairs_from_frames) {
        count_from_frames(pairs);
        return;
    }
    if (workers_ && count_side_by_side(pairs))
        return;
    pair_start start;
    start.step = static_cast<long>(carried_after_.size()) + 1;
    start.counts_only = true;
    pair_pipeline* p = open_pair_pipeline_from(video_.c_str(), settings_, start);
    pair_step step;
    try {
        while (static_cast<long>(carried_after_.size()) < pairs) {
            if (!work_next_pair(p, step)) {
                end_run({step.outcome, step.end, step.frames_read});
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
    // A count in progress counts this pair itself, or has already.
    const std::unique_lock<std::mutex> counting(counting_, std::try_to_lock);
    if (!counting.owns_lock())
        return;
    bool next;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        next = !run_ended_ && step == static_cast<long>(carried_after_.size()) + 1;
    }
    if (next)
        count_one(corners1, corners2);
}

bool pair_count_index::counted_into(long step, std::pair<int, int>& carried, pair_run_end* ended, bool& known)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    const long before = step - 1;
    known = static_cast<long>(carried_after_.size()) >= before || run_ended_;
    if (!known)
        return false;
    if (static_cast<long>(carried_after_.size()) < before) {
        if (ended != nullptr)
            *ended = ended_;
        return false;
    }
    carried = before == 0 ? std::pair<int, int>{0, 0} : carried_after_[static_cast<size_t>(before - 1)];
    return true;
}

bool pair_count_index::carried_into(long step, std::pair<int, int>& carried, pair_run_end* ended)
{
    // Counts already made are read at once, whatever count is in progress.
    bool known = false;
    const bool found = counted_into(step, carried, ended, known);
    if (known)
        return found;
    const std::lock_guard<std::mutex> counting(counting_);
    if (const bool again = counted_into(step, carried, ended, known); known)
        return again;  // counted meanwhile
    count_up_to(step - 1);
    return counted_into(step, carried, ended, known);
}
