/*
 * Runs the viewer from opening the video to closing it: walk_steps drives the run through
 * callbacks that fetch a step from the pipeline, tell whether it has a frame to show, word the
 * status bars and report the end.
 */
#include "sudrik/line_loop.h"

#include <cstdio>
#include <cstring>

#include "common/step_walk.h"
#include "sudrik/line_pipeline.h"
#include "sudrik/hough_acc.h"

namespace {

// Where a window's status bar says the frame is and what was found in it.
// Frames are counted from 1.
std::string status_of(const char* window, const line_step& step, long total_frames)
{
    const std::string where = "frame " + with_thousands(step.frame_index + 1) + of_total(total_frames) + ": ";
    // Compares the names' text, not their addresses; any other window gets the edge count.
    if (std::strcmp(window, frame_window) == 0)
        return where + counted(static_cast<long>(step.peaks.size()), "line", "lines");
    return where + counted(step.edge_pixels, "edge pixel", "edge pixels");
}

}  // namespace

int run_sudrik(const char* video_path)
{
    // The pipeline's first worker counts into the global hough_acc, so two runs at once would
    // share that table.
    line_pipeline* pipeline = open_line_pipeline(video_path, hough_acc);
    create_step_windows(line_windows_created);
    walk_steps(
        line_views, [pipeline](line_step& step) { return work_next_line_step(pipeline, step); },
        [](const line_step& step) { return step.shown; },
        [pipeline](const char* window, const line_step& step) {
            return status_of(window, step, line_video_frames(pipeline));
        },
        [video_path](const line_step& step) {
            if (const std::string line = viewer_end_line(sudrik_program, video_path, step.end); !line.empty())
                std::fprintf(stderr, "%s\n", line.c_str());
        });
    // Closed only after the walk returns, since its callbacks hold this raw pointer.
    close_line_pipeline(pipeline);
    return 0;
}
