#include "pelmar/pair_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "common/gray.h"
#include "common/pipeline_shell.h"
#include "pelmar/matcher.h"

// How the pairs are worked. The frames are decoded ahead on a thread of
// their own; the two dropped after each pair are only passed over. Several
// pairs are worked at once, each whole by one worker. Its corners are found
// with no bound on their number; the bound carried from the pair before is
// then applied, once the pairs before have been found, and the worker goes
// on to mark the corners, make the Harris map and match the corners. The
// bound only cuts the list: the detector takes corners strongest first and
// keeps each that lies far enough from those kept before, so the first n it
// keeps with no bound are the n it keeps when asked for n. And the bound a
// pair carries on is the least count found in it and every pair before, so
// a pair needs only the counts found before it, not their matches.
namespace {

constexpr double mark_blue = 0.0;
constexpr double mark_green = 255.0;
constexpr double mark_red = 0.0;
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
constexpr shell_sizes pair_sizes = {pair_plans, shown_frames, read_ahead_frames, read_ahead_bytes};

// A pair in flight: its step, the second frame's gray image, the corners
// found in each frame with no bound, and the decoded frames it is made from
// while it is worked.
struct pair_work {
    pair_step step;
    long pair = 0;  // the pairs claimed before it
    owned_image gray2;
    corner_points found_corners1;
    corner_points found_corners2;
    const frame_reader::frame* decoded[shown_frames] = {};
};

// The counts carried from pair to pair: each pair's, once the pairs before
// it have theirs, is the carried count cut to what was found in it (0, the
// first pair's carried count, is no bound). Where the bound is not carried,
// each pair keeps what was found in it.
class carried_counts {
public:
    bool carry = true;

    // Pair k's counts, given what was found in it; waits for pair k - 1's.
    std::pair<int, int> take(long k, int found1, int found2)
    {
        if (!carry)
            return {found1, found2};
        std::unique_lock<std::mutex> lock(mutex_);
        turn_.wait(lock, [&] { return settled_ == k; });
        count1_ = bounded(count1_, found1);
        count2_ = bounded(count2_, found2);
        ++settled_;
        turn_.notify_all();
        return {count1_, count2_};
    }

private:
    static int bounded(int bound, int found) { return bound == 0 ? found : std::min(bound, found); }

    std::mutex mutex_;
    std::condition_variable turn_;
    long settled_ = 0;
    int count1_ = 0;
    int count2_ = 0;
};

// What a worker keeps for the run: the working buffers of its two detections.
struct pair_worker {
    corner_workspace work1;
    corner_workspace work2;
};


// The frames of the video a step wants as pixels: the sizing frame and the
// pair; the two after the pair are only passed over.
bool wanted_frame(long index) { return index == 0 || (index - 1) % pair_frames_per_step < shown_frames; }

CvSize size_of(const frame_reader::frame& f) { return cvSize(f.pixels.cols, f.pixels.rows); }

bool claim_pair(pair_pipeline* p, pair_work& w);
void work_pair(pair_pipeline* p, pair_work& w, pair_worker& me);

}  // namespace

// What lives for the whole run: the frame size and the counts that carry
// from pair to pair, then the shell that runs the pairs, after what its
// threads use.
struct pair_pipeline {
    pair_settings settings;
    bool sized = false;
    CvSize size{};
    long pairs_claimed = 0;
    carried_counts counts;
    pipeline_shell<pair_work, pair_worker> shell;

    pair_pipeline(const char* video_path, const pair_settings& chosen)
        : settings(chosen), shell(video_path, wanted_frame, pair_sizes, [this](pair_work& w) { return claim_pair(this, w); },
                [this](pair_work& w, pair_worker& me) { work_pair(this, w, me); })
    {
        counts.carry = settings.carry_bound;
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

namespace {

// The next frame of a pair, in order, or null where the run ends there:
// at the end of the video, or at a frame of another size than the sizing
// frame, which would not fit the working images.
const frame_reader::frame* next_pair_frame(pair_pipeline* p, pair_work& w)
{
    const frame_reader::frame& f = p->shell.next_frame();
    w.step.frames_read = f.end ? f.index : f.index + 1;
    if (f.end)
        return nullptr;
    if (size_of(f).width != p->size.width || size_of(f).height != p->size.height) {
        w.step.end = {video_problem::frame_size_changes, p->size, size_of(f)};
        p->shell.give_back(f);
        return nullptr;
    }
    return &f;
}

// Takes the frames of the next pair, in order: false where the run ends.
bool claim_pair(pair_pipeline* p, pair_work& w)
{
    w.step.end = {};
    w.step.outcome = pair_outcome::no_frame;
    w.decoded[0] = w.decoded[1] = nullptr;
    if (!p->sized) {
        // The first frame only gives the size of every working image.
        const frame_reader::frame& sizing = p->shell.next_frame();
        if (sizing.end) {
            w.step.end = {video_problem::cannot_read, {}, {}, video_not_a_file(p->shell.video().reader)};
            w.step.frames_read = 0;
            return false;
        }
        p->size = size_of(sizing);
        p->sized = true;
        p->shell.give_back(sizing);
    }
    if ((w.decoded[0] = next_pair_frame(p, w)) == nullptr)
        return false;
    w.step.first_frame = w.decoded[0]->index;
    w.step.outcome = pair_outcome::no_second_frame;
    if ((w.decoded[1] = next_pair_frame(p, w)) == nullptr) {
        p->shell.give_back(*w.decoded[0]);
        w.decoded[0] = nullptr;
        return false;
    }
    w.step.outcome = pair_outcome::shown;
    w.pair = p->pairs_claimed++;
    return true;
}

// The pair's frames into its image, their gray images and the corners of
// both, found together with no bound; once the counts of the pair before
// are known, the bound cuts them, and the marks, the Harris map and the
// matches follow.
void work_pair(pair_pipeline* p, pair_work& w, pair_worker& me)
{
    pair_step& step = w.step;
    int found1 = 0, found2 = 0;  // no bound: as many as the arrays hold
    // The counts are taken whatever happens here, so the pairs after this
    // one never wait on it for ever; after a failure their counts go unused.
    struct taking_counts {
        pair_pipeline* p;
        pair_work& w;
        const int& found1;
        const int& found2;
        bool taken = false;
        std::pair<int, int> take()
        {
            taken = true;
            return p->counts.take(w.pair, found1, found2);
        }
        ~taking_counts()
        {
            if (!taken)
                p->counts.take(w.pair, found1, found2);
        }
    } counts{p, w, found1, found2};
    fit_pair_image(step.frames, p->size);
    fit_image(step.gray1, p->size, IPL_DEPTH_8U, 1);
    fit_image(w.gray2, p->size, IPL_DEPTH_8U, 1);
    fit_image(step.harris_map, p->size, IPL_DEPTH_32F, 1);
    for (corner_points* c : {&step.corners1, &step.corners2, &w.found_corners1, &w.found_corners2})
        c->fit(p->settings.max_corners);
    copy_pixels(w.decoded[0]->pixels, &step.frames.ramec1);
    copy_pixels(w.decoded[1]->pixels, &step.frames.ramec2);
    for (const frame_reader::frame*& f : w.decoded) {
        p->shell.give_back(*f);
        f = nullptr;
    }
    to_gray_into(&step.frames.ramec1, step.gray1.get());
    to_gray_into(&step.frames.ramec2, w.gray2.get());
    const corner_request detections[] = {
        {step.gray1.get(), &me.work1, w.found_corners1.data(), &found1},
        {w.gray2.get(), &me.work2, w.found_corners2.data(), &found2},
    };
    // A run being closed drops this pair: it stops between stages.
    if (p->shell.stopping())
        return;
    detect_corners_together(detections, 2, p->settings);
    if (p->shell.stopping())
        return;

    std::tie(step.pocet_rohu, step.pocet_rohu_1) = counts.take();
    std::copy(w.found_corners1.data(), w.found_corners1.data() + step.pocet_rohu, step.corners1.data());
    std::copy(w.found_corners2.data(), w.found_corners2.data() + step.pocet_rohu_1, step.corners2.data());
    mark_corners_gray(step.gray1.get(), step.corners1, &step.pocet_rohu);
    mark_corners_color(&step.frames.ramec1, step.corners1, &step.pocet_rohu, mark_blue, mark_green, mark_red);
    mark_corners_color(&step.frames.ramec2, step.corners2, &step.pocet_rohu_1, mark_blue, mark_green, mark_red);
    if (p->shell.stopping())
        return;
    compute_harris_map(step.gray1.get(), step.harris_map.get(), p->settings);
    if (p->shell.stopping())
        return;
    match_corners(step.gray1.get(), w.gray2.get(), &step.frames.ramec1, &step.frames.ramec2, step.corners1,
                  step.corners2, p->settings.match_tolerance, step.pocet_rohu, step.pocet_rohu_1,
                  p->settings.patch_size, &step.matches);
}

}  // namespace

pair_pipeline* open_pair_pipeline(const char* video_path, const pair_settings& settings)
{
    if (const std::string problem = pair_settings_problem(settings); !problem.empty())
        throw std::invalid_argument(problem);
    return new pair_pipeline(video_path, settings);
}

bool work_next_pair(pair_pipeline* p, pair_step& step)
{
    return p->shell.next(step) && step.outcome == pair_outcome::shown;
}

long pair_video_frames(const pair_pipeline* p) { return p->shell.video().total_frames; }

double pair_video_rate(const pair_pipeline* p) { return p->shell.video().frame_rate; }

void stop_pair_pipeline(pair_pipeline* p) { p->shell.stop(); }

void close_pair_pipeline(pair_pipeline* p) { delete p; }
