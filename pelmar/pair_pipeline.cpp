#include "pelmar/pair_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "common/frame_reader.h"
#include "common/gray.h"
#include "common/parallel.h"
#include "common/steps_in_flight.h"
#include "common/video_source.h"
#include "common/work_plan.h"
#include "pelmar/matcher.h"

// How the pairs are worked. The frames are decoded ahead on a thread of
// their own; the two dropped after each pair are only passed over. The
// corners of several pairs are found at once, each pair whole by one worker,
// with no bound on their number; then, pair after pair in order, the bound
// carried from the pair before is applied, the corners are marked, the
// Harris map is made and the corners are matched. The bound only cuts the
// list: the detector takes corners strongest first and keeps each that lies
// far enough from those kept before, so the first n it keeps with no bound
// are the n it keeps when asked for n.
namespace {

constexpr int match_tolerance = 2;
constexpr int patch_size = 3;
constexpr double mark_blue = 0.0;
constexpr double mark_green = 255.0;
constexpr double mark_red = 0.0;
constexpr int shown_frames = 2;  // of the four a step takes; the other two are dropped

// Frames decoded and waiting, at most (two always).
constexpr size_t read_ahead_frames = 8;
constexpr size_t read_ahead_bytes = size_t(64) << 20;
// Pairs up to this size (both frames) are small: several at once, each
// whole on a worker's thread (see common/work_plan.h); the crossing is
// measured by viewer_bench.
constexpr double small_pair_pixels = 4.2e6;

// A pair in flight: its frames side by side, their gray images, and the
// corners found in each with no bound; the decoded frames it is made from
// while it is worked.
struct pair_work {
    pair_outcome outcome = pair_outcome::no_frame;
    run_end end;
    long first_frame = 0;
    long frames_read = 0;
    pair_image frames;
    owned_image gray1;
    owned_image gray2;
    CvPoint2D32f corners1[corner_capacity];
    CvPoint2D32f corners2[corner_capacity];
    int found1 = 0;
    int found2 = 0;
    const frame_reader::frame* decoded[shown_frames] = {};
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

}  // namespace

// What lives for the whole run: the video, its reader, the frame size, the
// counts that carry from pair to pair, the workers and the pairs in flight.
struct pair_pipeline {
    video_source video;
    bool sized = false;
    CvSize size{};
    int pocet_rohu = 0;
    int pocet_rohu_1 = 0;
    std::unique_ptr<frame_reader> reader;
    const frame_reader::frame* first = nullptr;  // looked at to size the work, not yet claimed
    work_plan plan{1, false};
    std::vector<pair_worker> workers;
    std::unique_ptr<steps_in_flight<pair_work>> flight;  // after what its threads use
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
    const frame_reader::frame& f = p->reader->next();
    w.frames_read = f.end ? f.index : f.index + 1;
    if (f.end)
        return nullptr;
    if (size_of(f).width != p->size.width || size_of(f).height != p->size.height) {
        w.end = {video_problem::frame_size_changes, p->size, size_of(f)};
        p->reader->give_back(f);
        return nullptr;
    }
    return &f;
}

// Takes the frames of the next pair, in order: false where the run ends.
bool claim_pair(pair_pipeline* p, pair_work& w)
{
    w.end = {};
    w.outcome = pair_outcome::no_frame;
    w.decoded[0] = w.decoded[1] = nullptr;
    if (!p->sized) {
        // The first frame only gives the size of every working image.
        const frame_reader::frame& sizing = p->first != nullptr ? *p->first : p->reader->next();
        p->first = nullptr;
        if (sizing.end) {
            w.end.problem = video_problem::cannot_read;
            w.frames_read = 0;
            return false;
        }
        p->size = size_of(sizing);
        p->sized = true;
        p->reader->give_back(sizing);
    }
    if ((w.decoded[0] = next_pair_frame(p, w)) == nullptr)
        return false;
    w.first_frame = w.decoded[0]->index;
    w.outcome = pair_outcome::no_second_frame;
    if ((w.decoded[1] = next_pair_frame(p, w)) == nullptr) {
        p->reader->give_back(*w.decoded[0]);
        w.decoded[0] = nullptr;
        return false;
    }
    w.outcome = pair_outcome::shown;
    return true;
}

// The pair's frames into its image, their gray images, and the corners of
// both, found together, with no bound.
void detect_pair(pair_pipeline* p, pair_work& w, int worker)
{
    run_loops_on_this_thread(p->plan.serial_loops);
    pair_worker& me = p->workers[static_cast<size_t>(worker)];
    fit_pair_image(w.frames, p->size);
    fit_image(w.gray1, p->size, IPL_DEPTH_8U, 1);
    fit_image(w.gray2, p->size, IPL_DEPTH_8U, 1);
    copy_pixels(w.decoded[0]->pixels, &w.frames.ramec1);
    copy_pixels(w.decoded[1]->pixels, &w.frames.ramec2);
    for (const frame_reader::frame*& f : w.decoded) {
        p->reader->give_back(*f);
        f = nullptr;
    }
    to_gray_into(&w.frames.ramec1, w.gray1.get());
    to_gray_into(&w.frames.ramec2, w.gray2.get());
    w.found1 = w.found2 = 0;  // no bound: as many as the arrays hold
    const corner_request detections[] = {
        {w.gray1.get(), &me.work1, w.corners1, &w.found1},
        {w.gray2.get(), &me.work2, w.corners2, &w.found2},
    };
    detect_corners_together(detections, 2);
}

void start_flight(pair_pipeline* p)
{
    // The sizing frame, looked at to size the work; it stays first for the
    // first claim.
    p->first = &p->reader->next();
    const double pixels = p->first->end ? 0 : shown_frames * static_cast<double>(p->first->pixels.total());
    p->plan = plan_work(pixels, small_pair_pixels);
    const int workers = p->plan.workers;
    p->workers.resize(static_cast<size_t>(workers));
    p->flight = std::make_unique<steps_in_flight<pair_work>>(
        workers, workers + 1, [p](pair_work& w, int) { return claim_pair(p, w); },
        [p](pair_work& w, int worker) { detect_pair(p, w, worker); });
}

// The count a bounded search finds: the carried bound (0: none) cuts the
// corners found with no bound.
int bounded(int bound, int found) { return bound == 0 ? found : std::min(bound, found); }

// The pair's marks, Harris map and matches, in the order of the pairs; its
// images and corners move into step, which keeps them.
void finish_pair(pair_pipeline* p, pair_work& w, pair_step& step)
{
    p->pocet_rohu = bounded(p->pocet_rohu, w.found1);
    p->pocet_rohu_1 = bounded(p->pocet_rohu_1, w.found2);
    step.pocet_rohu = p->pocet_rohu;
    step.pocet_rohu_1 = p->pocet_rohu_1;
    std::swap(step.frames.for_print, w.frames.for_print);
    std::swap(step.gray1, w.gray1);
    fit_pair_image(step.frames, p->size);  // the halves, into the image taken over
    fit_image(step.harris_map, p->size, IPL_DEPTH_32F, 1);
    std::copy(w.corners1, w.corners1 + step.pocet_rohu, step.corners1);
    std::copy(w.corners2, w.corners2 + step.pocet_rohu_1, step.corners2);
    mark_corners_gray(step.gray1.get(), step.corners1, &step.pocet_rohu);
    mark_corners_color(&step.frames.ramec1, step.corners1, &step.pocet_rohu, mark_blue, mark_green, mark_red);
    mark_corners_color(&step.frames.ramec2, step.corners2, &step.pocet_rohu_1, mark_blue, mark_green, mark_red);
    compute_harris_map(step.gray1.get(), step.harris_map.get(), harris_threshold);
    match_corners(step.gray1.get(), w.gray2.get(), &step.frames.ramec1, &step.frames.ramec2, step.corners1,
                  step.corners2, match_tolerance, step.pocet_rohu, step.pocet_rohu_1, patch_size, &step.matches);
}

}  // namespace

pair_pipeline* open_pair_pipeline(const char* video_path)
{
    pair_pipeline* p = new pair_pipeline;
    p->video = open_video_source(video_path);
    p->reader = std::make_unique<frame_reader>(p->video.reader, wanted_frame, read_ahead_frames, read_ahead_bytes);
    return p;
}

bool work_next_pair(pair_pipeline* p, pair_step& step)
{
    if (!p->flight)
        start_flight(p);
    pair_work& w = p->flight->next();
    step.end = w.end;
    step.outcome = w.outcome;
    step.first_frame = w.first_frame;
    step.frames_read = w.frames_read;
    if (w.outcome == pair_outcome::shown)
        finish_pair(p, w, step);
    p->flight->release();
    return step.outcome == pair_outcome::shown;
}

long pair_video_frames(const pair_pipeline* p) { return p->video.total_frames; }

double pair_video_rate(const pair_pipeline* p) { return p->video.frame_rate; }

void close_pair_pipeline(pair_pipeline* p)
{
    // The threads first, then what they read.
    p->flight.reset();
    if (p->first != nullptr)
        p->reader->give_back(*p->first);
    p->reader.reset();
    close_video_source(p->video);
    delete p;
}
