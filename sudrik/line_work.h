#pragma once

// One frame's work, from its decoded pixels to the step its windows show,
// for the pipeline's workers and for a frame worked alone on the caller's
// thread: edges taken before any line is painted, so painted lines never
// vote in their own frame; votes; the lines of every cell above the
// threshold.

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "sudrik/canny.h"
#include "sudrik/line_pipeline.h"
#include "sudrik/hough_votes.h"
#include "sudrik/line_quality.h"

// What a frame's work writes into besides its step: its gray image, the
// rows its edges are worked in, its vote table and the edge points counted
// into it. Reused from frame to frame.
struct line_space {
    owned_image gray;
    canny_space canny;
    // A table of hough_rows x hough_distances cells given to count into (the
    // viewer's hough_acc), or none.
    int* given_table = nullptr;
    std::vector<int> own_table;
    edge_points points;
    line_quality_space quality;  // where measured

    // The table a frame worked with `settings` counts into: the one given,
    // where the settings' distances are its width, else a table of the
    // space's own of angles x distances cells.
    vote_table table_for(const line_settings& settings);
};

// What a frame's work keeps besides the lines it finds. The viewer keeps
// the painted frame alone; an export of tables keeps no picture.
struct line_keeping {
    bool votes = false;       // a copy of the vote table's counted rows, in step.votes
    bool most_votes = false;  // the most votes of any counted cell, in step.most_votes
    bool painted = true;      // the lines painted into step.frame; else it is the frame as read
    // The frame's measures in step.quality, all but stable, which needs the
    // step before's lines (measure_stable_lines).
    bool measures = false;
};

// Works frame (8-bit blue-green-red) into step, keeping what keeping says.
// frame_copied is called once frame is no longer read; stopping between
// stages (true: the frame is given up, and false is returned). take_frame,
// where given, may trade frame's pixels for step's frame image, sized for
// it (true: traded, so not copied).
bool work_line_frame(const cv::Mat& frame, const line_settings& settings, const line_keeping& keeping,
                     line_step& step, line_space& space, const std::function<void()>& frame_copied,
                     const std::function<bool()>& stopping,
                     const std::function<bool(owned_image&)>& take_frame = nullptr);
