#include "sudrik/frame_pipeline.h"

#include <opencv2/core.hpp>

#include "common/gray.h"
#include "common/video_source.h"
#include "sudrik/edges.h"
#include "sudrik/hough_acc.h"
#include "sudrik/hough_votes.h"

// What lives for the whole run: the video, the gray image's buffer, the vote
// table and the edge points counted into it, all the pipeline's own but for
// the viewer's table, which is the design's hough_acc.
struct frame_pipeline {
    video_source video;
    long frames_read = 0;
    bool keep_votes = false;
    owned_image gray;
    std::vector<int> own_table;
    int* table = nullptr;
    edge_points points;
};

const frame_view frame_views[2] = {
    {frame_window, [](const frame_step& s) -> const IplImage* { return s.frame.get(); }},
    {edge_window, [](const frame_step& s) -> const IplImage* { return s.edges.get(); }},
};

frame_pipeline* open_frame_pipeline(const char* video_path, int* vote_table)
{
    frame_pipeline* p = new frame_pipeline;
    if (vote_table == nullptr) {
        p->own_table.assign(static_cast<size_t>(hough_rows) * hough_distances, 0);
        vote_table = p->own_table.data();
    }
    p->table = vote_table;
    p->video = open_video_source(video_path);
    return p;
}

// Edges taken before any line is painted, so painted lines never vote in
// their own frame; votes; the lines of every cell above 100 votes.
bool work_next_frame(frame_pipeline* p, frame_step& step)
{
    step.end = {};
    step.shown = false;
    step.frames_read = p->frames_read;
    if (!decode_video_frame(p->video.reader)) {
        if (p->frames_read == 0)
            step.end.problem = video_problem::cannot_read;
        return false;
    }
    step.frame_index = p->frames_read++;
    step.frames_read = p->frames_read;
    const CvSize size = decoded_frame_size(p->video.reader);
    fit_image(step.frame, size, IPL_DEPTH_8U, 3);
    fit_image(step.edges, size, IPL_DEPTH_8U, 1);
    fit_image(p->gray, size, IPL_DEPTH_8U, 1);
    copy_decoded_frame(p->video.reader, step.frame.get());
    to_gray_into(step.frame.get(), p->gray.get());
    canny_edges_into(p->gray.get(), step.edges.get(), edge_threshold1, edge_threshold2, edge_aperture);
    count_hough_votes(step.edges.get(), p->points, p->table);
    step.edge_pixels = cv::countNonZero(cv::cvarrToMat(step.edges.get()));
    if (p->keep_votes)
        step.votes.assign(p->table, p->table + hough_angles * hough_distances);
    find_peaks(p->table, vote_threshold, step.peaks);
    paint_lines(step.frame.get(), step.peaks);
    step.shown = true;
    return true;
}

void keep_vote_table(frame_pipeline* p, bool keep) { p->keep_votes = keep; }

long frame_video_frames(const frame_pipeline* p) { return p->video.total_frames; }

double frame_video_rate(const frame_pipeline* p) { return p->video.frame_rate; }


void close_frame_pipeline(frame_pipeline* p)
{
    close_video_source(p->video);
    delete p;
}
