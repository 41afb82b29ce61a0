#include "sudrik/frame_pipeline.h"

#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

#include "common/gray.h"
#include "common/pipeline_shell.h"
#include "sudrik/edges.h"
#include "sudrik/hough_acc.h"
#include "sudrik/hough_votes.h"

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
constexpr shell_sizes frame_sizes = {frame_plans, frames_worked, read_ahead_frames, read_ahead_bytes};

// A frame in flight: its step, and the decoded frame it is made from while
// it is worked.
struct frame_work {
    frame_step step;
    const frame_reader::frame* frame = nullptr;
};

// What a worker keeps for the run: its gray image, its vote table and the
// edge points counted into it.
struct frame_worker {
    owned_image gray;
    std::vector<int> own_table;
    int* table = nullptr;
    edge_points points;
};

// Every frame is wanted as pixels.
bool every_frame(long) { return true; }

bool claim_frame(frame_pipeline* p, frame_work& w);
void work_frame(frame_pipeline* p, frame_work& w, frame_worker& me);
void give_table(frame_pipeline* p, frame_worker& me, size_t index);

}  // namespace

// What lives for the whole run: whether the votes are kept and the table
// given, then the shell that runs the frames, after what its threads use.
// The first worker counts into the table given (the viewer's global
// hough_acc), the others into their own.
struct frame_pipeline {
    frame_settings settings;
    bool keep_votes = false;
    int* given_table = nullptr;
    pipeline_shell<frame_work, frame_worker> shell;

    frame_pipeline(const char* video_path, int* vote_table, const frame_settings& chosen)
        : settings(chosen),
          given_table(vote_table),
          shell(video_path, every_frame, frame_sizes, [this](frame_work& w) { return claim_frame(this, w); },
                [this](frame_work& w, frame_worker& me) { work_frame(this, w, me); },
                [this](frame_worker& me, size_t index) { give_table(this, me, index); })
    {
    }
};

const frame_view frame_views[2] = {
    {frame_window, [](const frame_step& s) -> const IplImage* { return s.frame.get(); }},
    {edge_window, [](const frame_step& s) -> const IplImage* { return s.edges.get(); }},
};

namespace {

// Takes the next frame, in order, for a step: false at the end of the video.
bool claim_frame(frame_pipeline* p, frame_work& w)
{
    w.step.end = {};
    w.step.shown = false;
    const frame_reader::frame& f = p->shell.next_frame();
    w.frame = nullptr;
    w.step.frames_read = f.index;
    if (f.end) {
        if (f.index == 0)
            w.step.end = {video_problem::cannot_read, {}, {}, video_not_a_file(p->shell.video().reader)};
        return false;
    }
    w.frame = &f;
    w.step.frame_index = f.index;
    w.step.frames_read = f.index + 1;
    return true;
}

// Edges taken before any line is painted, so painted lines never vote in
// their own frame; votes; the lines of every cell above the threshold.
void work_frame(frame_pipeline* p, frame_work& w, frame_worker& me)
{
    frame_step& step = w.step;
    const CvSize size = cvSize(w.frame->pixels.cols, w.frame->pixels.rows);
    fit_image(step.frame, size, IPL_DEPTH_8U, 3);
    fit_image(step.edges, size, IPL_DEPTH_8U, 1);
    fit_image(me.gray, size, IPL_DEPTH_8U, 1);
    copy_pixels(w.frame->pixels, step.frame.get());
    p->shell.give_back(*w.frame);
    w.frame = nullptr;
    to_gray_into(step.frame.get(), me.gray.get());
    canny_edges_into(me.gray.get(), step.edges.get(), p->settings);
    // A run being closed drops this step: it stops between stages.
    if (p->shell.stopping())
        return;
    count_hough_votes(step.edges.get(), me.points, me.table, p->settings.angles);
    if (p->shell.stopping())
        return;
    step.edge_pixels = cv::countNonZero(cv::cvarrToMat(step.edges.get()));
    if (p->keep_votes)
        step.votes.assign(me.table, me.table + p->settings.angles * hough_distances);
    find_peaks(me.table, p->settings.vote_threshold, step.peaks);
    paint_lines(step.frame.get(), step.peaks);
    step.shown = true;
}

// The table a worker counts into: the one given, for the first, or its own.
void give_table(frame_pipeline* p, frame_worker& me, size_t index)
{
    if (index == 0 && p->given_table != nullptr) {
        me.table = p->given_table;
    } else {
        me.own_table.assign(static_cast<size_t>(hough_rows) * hough_distances, 0);
        me.table = me.own_table.data();
    }
}

}  // namespace

frame_pipeline* open_frame_pipeline(const char* video_path, int* vote_table, const frame_settings& settings)
{
    if (const std::string problem = frame_settings_problem(settings); !problem.empty())
        throw std::invalid_argument(problem);
    return new frame_pipeline(video_path, vote_table, settings);
}

bool work_next_frame(frame_pipeline* p, frame_step& step) { return p->shell.next(step) && step.shown; }

void keep_vote_table(frame_pipeline* p, bool keep) { p->keep_votes = keep; }

long frame_video_frames(const frame_pipeline* p) { return p->shell.video().total_frames; }

double frame_video_rate(const frame_pipeline* p) { return p->shell.video().frame_rate; }

void stop_frame_pipeline(frame_pipeline* p) { p->shell.stop(); }

void close_frame_pipeline(frame_pipeline* p) { delete p; }
