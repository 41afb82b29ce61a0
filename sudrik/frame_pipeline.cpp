#include "sudrik/frame_pipeline.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "common/frame_reader.h"
#include "common/gray.h"
#include "common/parallel.h"
#include "common/steps_in_flight.h"
#include "common/video_source.h"
#include "common/work_plan.h"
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
constexpr work_sizes frame_sizes = {2.2e6, 2.2e6, 4};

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


}  // namespace

// What lives for the whole run: the video, its reader, the workers and the
// steps in flight. The first worker counts into the table given (the
// viewer's global hough_acc), the others into their own.
struct frame_pipeline {
    frame_settings settings;
    video_source video;
    bool keep_votes = false;
    int* given_table = nullptr;
    std::unique_ptr<frame_reader> reader;
    const frame_reader::frame* first = nullptr;  // looked at to size the work, not yet claimed
    work_plan plan{1, false};
    std::vector<frame_worker> workers;
    bool started = false;
    std::unique_ptr<steps_in_flight<frame_work>> flight;  // after what its threads use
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
    const frame_reader::frame& f = p->first != nullptr ? *p->first : p->reader->next();
    p->first = nullptr;
    w.frame = nullptr;
    w.step.frames_read = f.index;
    if (f.end) {
        if (f.index == 0)
            w.step.end.problem = video_problem::cannot_read;
        return false;
    }
    w.frame = &f;
    w.step.frame_index = f.index;
    w.step.frames_read = f.index + 1;
    return true;
}

// Edges taken before any line is painted, so painted lines never vote in
// their own frame; votes; the lines of every cell above the threshold.
void work_frame(frame_pipeline* p, frame_work& w, int worker)
{
    plan_this_workers_loops(p->plan);
    frame_worker& me = p->workers[static_cast<size_t>(worker)];
    frame_step& step = w.step;
    const CvSize size = cvSize(w.frame->pixels.cols, w.frame->pixels.rows);
    fit_image(step.frame, size, IPL_DEPTH_8U, 3);
    fit_image(step.edges, size, IPL_DEPTH_8U, 1);
    fit_image(me.gray, size, IPL_DEPTH_8U, 1);
    copy_pixels(w.frame->pixels, step.frame.get());
    p->reader->give_back(*w.frame);
    w.frame = nullptr;
    to_gray_into(step.frame.get(), me.gray.get());
    canny_edges_into(me.gray.get(), step.edges.get(), p->settings);
    // A run being closed drops this step: it stops between stages.
    if (p->flight->stopping())
        return;
    count_hough_votes(step.edges.get(), me.points, me.table, p->settings.angles);
    if (p->flight->stopping())
        return;
    step.edge_pixels = cv::countNonZero(cv::cvarrToMat(step.edges.get()));
    if (p->keep_votes)
        step.votes.assign(me.table, me.table + p->settings.angles * hough_distances);
    find_peaks(me.table, p->settings.vote_threshold, step.peaks);
    paint_lines(step.frame.get(), step.peaks);
    step.shown = true;
}

// The workers, as many as the first frame's size calls for.
void start_flight(frame_pipeline* p)
{
    p->first = &p->reader->next();
    const double pixels = p->first->end ? 0 : static_cast<double>(p->first->pixels.total());
    p->plan = plan_work(pixels, frame_sizes);
    const int workers = p->plan.workers;
    p->workers.resize(static_cast<size_t>(workers));
    for (size_t w = 0; w < p->workers.size(); ++w) {
        frame_worker& me = p->workers[w];
        if (w == 0 && p->given_table != nullptr) {
            me.table = p->given_table;
        } else {
            me.own_table.assign(static_cast<size_t>(hough_rows) * hough_distances, 0);
            me.table = me.own_table.data();
        }
    }
    p->flight->start(workers, workers);
}

}  // namespace

frame_pipeline* open_frame_pipeline(const char* video_path, int* vote_table, const frame_settings& settings)
{
    if (const std::string problem = frame_settings_problem(settings); !problem.empty())
        throw std::invalid_argument(problem);
    frame_pipeline* p = new frame_pipeline;
    p->settings = settings;
    p->given_table = vote_table;
    p->video = open_video_source(video_path);
    p->flight = std::make_unique<steps_in_flight<frame_work>>(
        [p](frame_work& w, int) { return claim_frame(p, w); },
        [p](frame_work& w, int worker) { work_frame(p, w, worker); });
    p->reader = std::make_unique<frame_reader>(p->video.reader, [](long) { return true; }, read_ahead_frames,
                                               read_ahead_bytes);
    return p;
}

bool work_next_frame(frame_pipeline* p, frame_step& step)
{
    if (!p->started) {
        start_flight(p);
        p->started = true;
    }
    frame_work* w = p->flight->next();
    if (w == nullptr)
        return false;  // stopped: the run is being closed
    // The worked images go to the caller; the caller's, to be worked into again.
    std::swap(step, w->step);
    p->flight->release();
    return step.shown;
}

void keep_vote_table(frame_pipeline* p, bool keep) { p->keep_votes = keep; }

long frame_video_frames(const frame_pipeline* p) { return p->video.total_frames; }

double frame_video_rate(const frame_pipeline* p) { return p->video.frame_rate; }

void stop_frame_pipeline(frame_pipeline* p) { p->flight->stop(); }

void close_frame_pipeline(frame_pipeline* p)
{
    // The threads first, given up where they are, then what they read.
    p->flight->end();
    p->flight.reset();
    if (p->first != nullptr)
        p->reader->give_back(*p->first);
    p->reader.reset();
    close_video_source(p->video);
    delete p;
}
