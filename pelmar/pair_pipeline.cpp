#include "pelmar/pair_pipeline.h"

#include <cstdio>
#include <string>

#include "common/gray.h"
#include "common/video_source.h"
#include "pelmar/matcher.h"

namespace {

constexpr int match_tolerance = 2;
constexpr int patch_size = 3;
constexpr double mark_blue = 0.0;
constexpr double mark_green = 255.0;
constexpr double mark_red = 0.0;
constexpr int dropped_frames = 2;

}  // namespace

// What lives for the whole run: the video, the frame size, the counts that
// carry from pair to pair and the working buffers of the two detections.
struct pair_pipeline {
    video_source video;
    bool sized = false;
    CvSize size{};
    long position = 0;  // frames read so far
    int pocet_rohu = 0;
    int pocet_rohu_1 = 0;
    owned_image gray2;
    corner_workspace work1;
    corner_workspace work2;
};

namespace {

// Reads the next frame of a pair into frame. A frame of another size than
// the sizing frame would not fit the working images, so it ends the run like
// the end of the video, and says so.
bool read_pair_frame(pair_pipeline* p, IplImage* frame, pair_step& step)
{
    if (!decode_video_frame(p->video.reader))
        return false;
    ++p->position;
    const CvSize size = decoded_frame_size(p->video.reader);
    if (size.width != p->size.width || size.height != p->size.height) {
        step.end = {video_problem::frame_size_changes, p->size, size};
        return false;
    }
    copy_decoded_frame(p->video.reader, frame);
    return true;
}

// Gray images and corners of both frames, worked together; the marks; the
// Harris map of the first frame's marked gray image.
void take_frames(pair_pipeline* p, pair_step& step)
{
    to_gray_into(&step.frames.ramec1, step.gray1.get());
    to_gray_into(&step.frames.ramec2, p->gray2.get());
    const corner_request detections[] = {
        {step.gray1.get(), &p->work1, step.corners1, &p->pocet_rohu},
        {p->gray2.get(), &p->work2, step.corners2, &p->pocet_rohu_1},
    };
    detect_corners_together(detections, 2);
    mark_corners_gray(step.gray1.get(), step.corners1, &p->pocet_rohu);
    mark_corners_color(&step.frames.ramec1, step.corners1, &p->pocet_rohu, mark_blue, mark_green,
                       mark_red);
    mark_corners_color(&step.frames.ramec2, step.corners2, &p->pocet_rohu_1, mark_blue, mark_green,
                       mark_red);
    compute_harris_map(step.gray1.get(), step.harris_map.get(), harris_threshold);
    step.pocet_rohu = p->pocet_rohu;
    step.pocet_rohu_1 = p->pocet_rohu_1;
}

void fit_step(pair_pipeline* p, pair_step& step)
{
    fit_pair_image(step.frames, p->size);
    fit_image(step.gray1, p->size, IPL_DEPTH_8U, 1);
    fit_image(step.harris_map, p->size, IPL_DEPTH_32F, 1);
    fit_image(p->gray2, p->size, IPL_DEPTH_8U, 1);
}

}  // namespace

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

pair_pipeline* open_pair_pipeline(const char* video_path)
{
    pair_pipeline* p = new pair_pipeline;
    p->video = open_video_source(video_path);
    return p;
}

namespace {

// The next pair into step; see work_next_pair.
bool work_pair(pair_pipeline* p, pair_step& step)
{
    step.end = {};
    step.outcome = pair_outcome::no_frame;
    if (!p->sized) {
        // The first frame only gives the size of every working image.
        if (!decode_video_frame(p->video.reader)) {
            step.end.problem = video_problem::cannot_read;
            return false;
        }
        p->size = decoded_frame_size(p->video.reader);
        p->sized = true;
        p->position = 1;
    } else {
        for (int i = 0; i < dropped_frames; ++i)
            if (skip_video_frame(p->video.reader))
                ++p->position;
    }
    fit_step(p, step);
    step.first_frame = p->position;
    if (!read_pair_frame(p, &step.frames.ramec1, step))
        return false;
    step.outcome = pair_outcome::no_second_frame;
    if (!read_pair_frame(p, &step.frames.ramec2, step))
        return false;
    take_frames(p, step);
    match_corners(step.gray1.get(), p->gray2.get(), &step.frames.ramec1, &step.frames.ramec2,
                  step.corners1, step.corners2, match_tolerance, step.pocet_rohu, step.pocet_rohu_1,
                  patch_size, &step.matches);
    step.outcome = pair_outcome::shown;
    return true;
}

}  // namespace

bool work_next_pair(pair_pipeline* p, pair_step& step)
{
    const bool more = work_pair(p, step);
    step.frames_read = p->position;
    return more;
}

long pair_video_frames(const pair_pipeline* p) { return p->video.total_frames; }

double pair_video_rate(const pair_pipeline* p) { return p->video.frame_rate; }

void close_pair_pipeline(pair_pipeline* p)
{
    close_video_source(p->video);
    delete p;
}
