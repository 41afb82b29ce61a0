#include "pelmar/pair_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "common/pipeline_shell.h"
#include "pelmar/pair_claim.h"
#include "pelmar/pair_counts.h"
#include "pelmar/pair_work.h"

// How the pairs are worked. The frames are decoded ahead on a thread of
// their own; the two dropped after each pair are only passed over. Several
// pairs are worked at once, each whole by one worker (pelmar/pair_work.h).
// Its corners are found with no bound on their number; the bound carried
// from the pair before is then applied, once the pairs before have been
// found, and the worker goes on to mark the corners, make the Harris map and
// match the corners. The bound a pair carries on is the least count found in
// it and every pair before, so a pair needs only the counts found before it,
// not their matches: a run that starts at a later pair takes them from a
// pass that only counts (pelmar/pair_counts.h).
namespace {

constexpr int shown_frames = 2;  // of the four a step takes; the other two are dropped

// Frames decoded and waiting, at most (two always).
constexpr size_t read_ahead_frames = 8;
constexpr size_t read_ahead_bytes = size_t(64) << 20;
// Where the plans cross, in the pixels of both frames (see
// common/work_plan.h; viewer_bench times both sides): 960 x 540 is small,
// 1920 x 1080 middle, 3840 x 2160 large. A large pair is worked one at a
// time: two 4K pairs at once are faster by a third, but the run's peak then
// passes 1.2 GiB.
constexpr work_sizes pair_plans = {1.1e6, 4.2e6, 1};
// What a pair in flight holds for each pixel of its two frames: its
// pictures, the Harris maps and its worker's buffers (measured at 1080p).
constexpr double pair_bytes_per_pixel = 40;
constexpr shell_sizes pair_sizes = {pair_plans, shown_frames, read_ahead_frames, read_ahead_bytes,
                                    pair_bytes_per_pixel};

// A pair in flight: its step, and the decoded frames it is made from while
// it is worked.
struct pair_work {
    pair_step step;
    long pair = 0;  // the pairs of the whole run before it
    const frame_reader::frame* decoded[shown_frames] = {};
};

// The counts carried from pair to pair: each pair's, once the pairs before
// it have theirs, is the carried count cut to what was found in it (0, the
// first pair's carried count, is no bound). Where the bound is not carried,
// each pair keeps what was found in it.
class carried_counts {
public:
    bool carry = true;

    // The run starts at pair pairs_before (from 0), carrying counts in.
    void carry_in(long pairs_before, std::pair<int, int> counts)
    {
        settled_ = pairs_before;
        std::tie(count1_, count2_) = counts;
    }

    // Pair k's counts, given what was found in it; waits for pair k - 1's.
    std::pair<int, int> take(long k, int found1, int found2)
    {
        if (!carry)
            return {found1, found2};
        std::unique_lock<std::mutex> lock(mutex_);
        turn_.wait(lock, [&] { return settled_ == k; });
        count1_ = carried_pair_count(count1_, found1);
        count2_ = carried_pair_count(count2_, found2);
        ++settled_;
        turn_.notify_all();
        return {count1_, count2_};
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    long settled_ = 0;
    int count1_ = 0;
    int count2_ = 0;
};

// The frames of the video a step wants as pixels: the sizing frame and the
// pair; the two after the pair are only passed over.
bool wanted_frame(long index) { return index == 0 || (index - 1) % pair_frames_per_step < shown_frames; }

bool claim_pair(pair_pipeline* p, pair_work& w);
void work_pair(pair_pipeline* p, pair_work& w, pair_space& me);

// Where the run's frames come from: the capture from the start, or, for a
// later first pair, the seeker, which passes over the frames between the
// sizing frame and the pair without decoding them.
long first_frame_read(const pair_start& start) { return start.step > 1 ? 0 : read_in_order; }
std::function<bool(long)> wanted_from(long step)
{
    if (step <= 1)
        return wanted_frame;
    const long first = pair_first_frame(step);
    return [first](long index) { return index == 0 || (index >= first && wanted_frame(index)); };
}

}  // namespace

// What lives for the whole run: the frame size and the counts that carry
// from pair to pair, then the shell that runs the pairs, after what its
// threads use.
struct pair_pipeline {
    pair_settings settings;
    pair_start start;
    pair_keeping keeping;
    bool sized = false;
    CvSize size{};
    long pairs_claimed = 0;
    carried_counts counts;
    pipeline_shell<pair_work, pair_space> shell;

    pair_pipeline(const char* video_path, const pair_settings& chosen, const pair_start& from)
        : settings(chosen),
          start(from),
          pairs_claimed(from.step - 1),
          shell(video_path, first_frame_read(from), wanted_from(from.step), pair_sizes,
                [this](pair_work& w) { return claim_pair(this, w); },
                [this](pair_work& w, pair_space& me) { work_pair(this, w, me); })
    {
        counts.carry = settings.carry_bound && !start.counts_only;
        counts.carry_in(start.step - 1, start.carried);
    }
};

const pair_view pair_views[3] = {
    {gray_window, [](const pair_step& s) -> const IplImage* { return s.gray1.get(); }},
    {harris_window, [](const pair_step& s) -> const IplImage* { return s.harris_map.get(); }},
    {pair_window, [](const pair_step& s) -> const IplImage* { return s.frames.for_print.get(); }},
};

std::string threshold_text(double threshold)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", threshold);
    return text;
}

long pair_steps_in(long frames) { return frames >= 3 ? (frames - 3) / pair_frames_per_step + 1 : 0; }

pair_outcome pair_run_end_outcome(long frames)
{
    return pair_first_frame(pair_steps_in(frames) + 1) < frames ? pair_outcome::no_second_frame
                                                                : pair_outcome::no_frame;
}

namespace {

// Takes the frames of the next pair, in order: false where the run ends.
bool claim_pair(pair_pipeline* p, pair_work& w)
{
    const long step = p->pairs_claimed + 1;
    w.decoded[0] = w.decoded[1] = nullptr;
    auto frames = p->shell.in_order();
    pair_run_end taken;
    bool claimed = false;
    if (p->start.ends_before)
        taken = p->start.ended;  // the whole run ends before the first pair asked for, as it ends
    else if (p->sized || (p->sized = take_sizing_frame(frames, p->size, taken)))
        claimed = take_pair(frames, step, p->size, w.decoded, taken);
    note_taken(w.step, taken);
    if (!claimed)
        return false;
    w.step.first_frame = pair_first_frame(step);
    w.pair = p->pairs_claimed++;
    return true;
}

// The pair's frames into its step (pelmar/pair_work.h), the counts carried
// in once the pair before has them; or, for a pass that only counts, the
// corners found in the pair with no bound.
void work_pair(pair_pipeline* p, pair_work& w, pair_space& me)
{
    pair_step& step = w.step;
    const auto give_back_frames = [&] {
        for (const frame_reader::frame*& f : w.decoded) {
            p->shell.give_back(*f);
            f = nullptr;
        }
    };
    if (p->start.counts_only) {
        std::tie(step.pocet_rohu, step.pocet_rohu_1) =
            count_pair_corners(w.decoded[0]->pixels, w.decoded[1]->pixels, p->settings, step.gray1, me);
        give_back_frames();
        return;
    }
    // The counts are taken whatever happens here, so the pairs after this
    // one never wait on it for ever; after a failure their counts go unused.
    struct taking_counts {
        pair_pipeline* p;
        long pair;
        int found1 = 0, found2 = 0;
        bool taken = false;
        std::pair<int, int> take(int f1, int f2)
        {
            taken = true;
            return p->counts.take(pair, f1, f2);
        }
        ~taking_counts()
        {
            if (!taken)
                p->counts.take(pair, found1, found2);
        }
    } counts{p, w.pair};
    const pair_hooks hooks{give_back_frames, [p] { return p->shell.stopping(); },
                           [&counts](int f1, int f2) { return counts.take(f1, f2); }};
    work_pair_frames(w.decoded[0]->pixels, w.decoded[1]->pixels, p->size, p->settings, step, me, hooks, p->keeping);
}

}  // namespace

pair_pipeline* open_pair_pipeline(const char* video_path, const pair_settings& settings, long start_step,
                                  pair_count_index* counts)
{
    if (const std::string problem = pair_settings_problem(settings); !problem.empty())
        throw std::invalid_argument(problem);
    if (start_step < 1)
        throw std::invalid_argument("the first step is 1");
    pair_start start;
    start.step = start_step;
    if (start_step > 1 && settings.carry_bound) {
        std::unique_ptr<pair_count_index> own;
        if (counts == nullptr) {
            own = std::make_unique<pair_count_index>(video_path, settings);
            counts = own.get();
        }
        start.ends_before = !counts->carried_into(start_step, start.carried, &start.ended);
    }
    return open_pair_pipeline_from(video_path, settings, start);
}

pair_pipeline* open_pair_pipeline_from(const char* video_path, const pair_settings& settings, const pair_start& start)
{
    return new pair_pipeline(video_path, settings, start);
}

int carried_pair_count(int bound, int found) { return bound == 0 ? found : std::min(bound, found); }

long pair_first_frame(long step) { return pair_frames_per_step * step - 3; }

bool work_next_pair(pair_pipeline* p, pair_step& step)
{
    return p->shell.next(step) && step.outcome == pair_outcome::shown;
}

void measure_pairs(pair_pipeline* p, bool measure) { p->keeping.measures = measure; }

long pair_video_frames(const pair_pipeline* p) { return p->shell.video().total_frames; }

double pair_video_rate(const pair_pipeline* p) { return p->shell.video().frame_rate; }

void limit_pair_pipeline_memory(pair_pipeline* p, size_t bytes, double beside_bytes_per_pixel)
{
    p->shell.limit_memory(bytes, beside_bytes_per_pixel);
}

void stop_pair_pipeline(pair_pipeline* p) { p->shell.stop(); }

void close_pair_pipeline(pair_pipeline* p) { delete p; }
