/*
 * Runs the line viewer over one video: the pipeline is opened, walk_steps drives it through the
 * callbacks given here, which work a step, tell whether it is shown, word each window's status and
 * report the end, and the pipeline is then closed.
 */
#include "sudrik/frame_loop.h"

#include <cstdio>
#include <cstring>

#include "common/step_walk.h"
#include "sudrik/frame_pipeline.h"
#include "sudrik/hough_acc.h"

namespace {

constexpr const char* program_name = "sudrik";

// Where a window's status bar says the frame is and what was found in it.
// Frames are counted from 1.
std::string status_of(const char* window, const frame_step& step, long total_frames)
{
    const std::string where = "frame " + with_thousands(step.frame_index + 1) + of_total(total_frames) + ": ";
    // Compared by content, not pointer; any window other than frame_window gets the edge pixel
    // count.
    if (std::strcmp(window, frame_window) == 0)
        return where + counted(static_cast<long>(step.peaks.size()), "line", "lines");
    return where + counted(step.edge_pixels, "edge pixel", "edge pixels");
}

}  // namespace

int run_sudrik(const char* video_path)
{
    frame_pipeline* pipeline = open_frame_pipeline(video_path, hough_acc);
    create_step_windows(frame_windows_created);
    walk_steps(
        frame_views, [pipeline](frame_step& step) { return work_next_frame(pipeline, step); },
        [](const frame_step& step) { return step.shown; },
        [pipeline](const char* window, const frame_step& step) {
            return status_of(window, step, frame_video_frames(pipeline));
        },
        [video_path](const frame_step& step) {
            // An empty line means there is nothing to report, so nothing is printed.
            if (const std::string line = viewer_end_line(program_name, video_path, step.end); !line.empty())
                std::fprintf(stderr, "%s\n", line.c_str());
        });
    // Only after the walk, since its callbacks use the pipeline.
    close_frame_pipeline(pipeline);
    return 0;
}
