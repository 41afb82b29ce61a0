#include "sudrik/line_pipeline.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

#include "common/pipeline_shell.h"
#include "sudrik/line_claim.h"
#include "sudrik/line_work.h"

// How the frames are worked: decoded ahead on a thread of their own, then
// several frames at once, each whole by one worker, handed out in order.
// Frames need nothing from each other, so every frame comes out as it would
// alone.
namespace {

// Frames decoded and waiting, at most (two always): enough to keep every
// worker fed while the next are decoded.
constexpr size_t read_ahead_frames = 8;
constexpr size_t read_ahead_bytes = size_t(64) << 20;
// Where the plans cross, in a frame's pixels (see common/work_plan.h;
// viewer_bench times both sides): up to 1920 x 1080 small, 3840 x 2160
// large, four at once: a quarter faster than three for some 150 MB more
// (a peak near 1 GB), where six gain little more for another 150 MB.
constexpr work_sizes frame_plans = {2.2e6, 2.2e6, 4};
constexpr int frames_worked = 1;
// What a frame in flight holds for each of its pixels: its pictures, its
// edges and its worker's buffers and vote table (measured at 1080p).
constexpr double frame_bytes_per_pixel = 24;
constexpr shell_sizes frame_sizes = {frame_plans, frames_worked, read_ahead_frames, read_ahead_bytes,
                                     frame_bytes_per_pixel};

// The sizes of a run with these settings: a vote table of other than the
// viewer's shape is held three times over by a step in flight, whatever its
// frame's size (its worker's table, the step's copy and the measures'
// cells, at most as many rows as it has), beyond the viewer's, which
// frame_bytes_per_pixel takes in.
shell_sizes sizes_for(const line_settings& s)
{
    const auto table_bytes = [](int angles, int distances) {
        return static_cast<double>(sizeof(int)) * distances * (2.0 * angles + line_quality_angles);
    };
    shell_sizes sizes = frame_sizes;
    sizes.bytes_per_step =
        std::max(0.0, table_bytes(s.angles, s.distances) - table_bytes(hough_angles, hough_distances));
    return sizes;
}

// A frame in flight: its step, and the decoded frame it is made from while
// it is worked.
struct line_work {
    line_step step;
    const frame_reader::frame* frame = nullptr;
};

// Every frame is wanted as pixels: from the start, or, for a run that
// starts later, every frame from there, the seeker passing over those before
// without decoding them.
bool every_frame(long) { return true; }
std::function<bool(long)> wanted_from(long step)
{
    if (step <= 1)
        return every_frame;
    return [first = step - 1](long index) { return index >= first; };
}

bool claim_frame(line_pipeline* p, line_work& w);
void work_frame(line_pipeline* p, line_work& w, line_space& me);
void give_table(line_pipeline* p, line_space& me, size_t index);

// The first step a run works: the one it starts at, or, measured, the one
// before, whose lines its first step's stable takes.
long first_worked(long start_step, bool measured) { return measured && start_step > 1 ? start_step - 1 : start_step; }

}  // namespace

// What lives for the whole run: what each step keeps and the table
// given, then the shell that runs the frames, after what its threads use.
// The first worker counts into the table given (the viewer's global
// hough_acc), the others into their own. A measured run's workers measure
// each frame by itself; stable, which takes the step before's lines, is
// worked as the steps come out in order.
struct line_pipeline {
    line_settings settings;
    line_keeping keeping;
    int* given_table = nullptr;
    long frames_claimed;  // of the whole run
    bool lead_in;         // the first step out is the one before the start, for its lines
    bool previous_known = false;
    std::vector<hough_peak> previous;  // the lines of the last step out, where measured
    line_quality_space stable_space;
    pipeline_shell<line_work, line_space> shell;

    line_pipeline(const char* video_path, int* vote_table, const line_settings& chosen, long start_step,
                  bool measured)
        : settings(chosen),
          given_table(vote_table),
          frames_claimed(first_worked(start_step, measured) - 1),
          lead_in(first_worked(start_step, measured) < start_step),
          shell(video_path, start_step > 1 ? 0 : read_in_order, wanted_from(first_worked(start_step, measured)),
                sizes_for(chosen), [this](line_work& w) { return claim_frame(this, w); },
                [this](line_work& w, line_space& me) { work_frame(this, w, me); },
                [this](line_space& me, size_t index) { give_table(this, me, index); })
    {
        keeping.measures = measured;
    }
};

const line_view line_views[2] = {
    {frame_window, [](const line_step& s) -> const IplImage* { return s.frame.get(); }},
    {edge_window, [](const line_step& s) -> const IplImage* { return s.edges.get(); }},
};

namespace {

// Takes the next frame, in order, for a step: false at the end of the video.
bool claim_frame(line_pipeline* p, line_work& w)
{
    auto frames = p->shell.in_order();
    w.frame = nullptr;
    if (!take_line_frame(frames, p->frames_claimed, w.frame, w.step))
        return false;
    ++p->frames_claimed;
    return true;
}

void work_frame(line_pipeline* p, line_work& w, line_space& me)
{
    const auto give_back = [&] {
        p->shell.give_back(*w.frame);
        w.frame = nullptr;
    };
    // The decoded frame becomes the step's, and the step's last image the
    // reader's next buffer: a frame is not copied on its way to the windows.
    const auto take_frame = [&](owned_image& image) { return p->shell.trade_pixels(*w.frame, image); };
    work_line_frame(w.frame->pixels, p->settings, p->keeping, w.step, me, give_back,
                    [p] { return p->shell.stopping(); }, take_frame);
}

// The table a worker counts into: the one given, for the first, or its own,
// taken before any step, so that the run's memory is taken at its start.
void give_table(line_pipeline* p, line_space& me, size_t index)
{
    if (index == 0)
        me.given_table = p->given_table;
    me.table_for(p->settings);
}

}  // namespace

line_pipeline* open_line_pipeline(const char* video_path, int* vote_table, const line_settings& settings,
                                  long start_step, bool measured)
{
    if (const std::string problem = line_settings_problem(settings); !problem.empty())
        throw std::invalid_argument(problem);
    if (start_step < 1)
        throw std::invalid_argument("the first step is 1");
    return new line_pipeline(video_path, vote_table, settings, start_step, measured);
}

bool work_next_line_step(line_pipeline* p, line_step& step)
{
    for (;;) {
        if (!p->shell.next(step) || !step.shown)
            return false;
        if (!p->keeping.measures)
            return true;
        measure_stable_lines(step.peaks, p->previous_known ? &p->previous : nullptr, step.quality, p->stable_space);
        p->previous = step.peaks;
        p->previous_known = true;
        if (!p->lead_in)
            return true;
        p->lead_in = false;
    }
}

void keep_vote_table(line_pipeline* p, bool keep) { p->keeping.votes = keep; }

void count_most_votes(line_pipeline* p, bool count) { p->keeping.most_votes = count; }

void paint_found_lines(line_pipeline* p, bool paint) { p->keeping.painted = paint; }

long line_video_frames(const line_pipeline* p) { return p->shell.video().total_frames; }

double line_video_rate(const line_pipeline* p) { return p->shell.video().frame_rate; }

void limit_line_pipeline_memory(line_pipeline* p, size_t bytes, double beside_bytes_per_pixel)
{
    p->shell.limit_memory(bytes, beside_bytes_per_pixel);
}

void stop_line_pipeline(line_pipeline* p) { p->shell.stop(); }

void close_line_pipeline(line_pipeline* p) { delete p; }
