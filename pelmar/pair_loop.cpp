/*
 * Runs the viewer from opening the video to closing it. The pipeline works each pair into a step,
 * and walk_steps is given what it needs as callbacks: one works the next pair, one tells a shown
 * pair from an end, one words the status bars and one reports the end. The step carries all the
 * results between them, so the texts are made from it and the video's frame total alone.
 */
#include "pelmar/pair_loop.h"

#include <cstdio>
#include <cstring>

#include "common/step_walk.h"
#include "pelmar/pair_pipeline.h"

namespace {

constexpr const char* no_frame_message = "neni ramec";

// Where a window's status bar says the step is and what was found in it.
// Frames are counted from 1, the sizing frame being frame 1.
std::string status_of(const char* window, const pair_step& step, long total_frames)
{
    const std::string first = with_thousands(step.first_frame + 1);
    if (std::strcmp(window, gray_window) == 0)
        return "frame " + first + ": " + counted(step.pocet_rohu, "corner", "corners");
    if (std::strcmp(window, harris_window) == 0)
        return "frame " + first + ": Harris response above " + threshold_text(harris_threshold) + " in black";
    const bool one_each = step.pocet_rohu == 1 && step.pocet_rohu_1 == 1;
    // first_frame counts from 0, hence the added 1 and 2: the first pair has first_frame 1 and
    // reads "frames 2 and 3". The singular needs exactly one corner in both frames.
    return "frames " + first + " and " + with_thousands(step.first_frame + 2) + of_total(total_frames) + ": "
           + with_thousands(step.pocet_rohu) + " and " + with_thousands(step.pocet_rohu_1)
           + (one_each ? " corner, " : " corners, ")
           + counted(static_cast<long>(step.matches.size()), "matched pair", "matched pairs");
}

// What the end of the run says, at the moment it is reached.
void report_end(const pair_step& step, const char* video_path)
{
    if (const std::string line = viewer_end_line(pelmar_program, video_path, step.end); !line.empty())
        std::fprintf(stderr, "%s\n", line.c_str());
    if (step.outcome == pair_outcome::no_frame)
        std::printf("%s", no_frame_message);
}

}  // namespace

int run_pelmar(const char* video_path)
{
    pair_pipeline* pipeline = open_pair_pipeline(video_path);
    create_step_windows(pair_windows_created);
    walk_steps(
        pair_views, [pipeline](pair_step& step) { return work_next_pair(pipeline, step); },
        [](const pair_step& step) { return step.outcome == pair_outcome::shown; },
        [pipeline](const char* window, const pair_step& step) {
            return status_of(window, step, pair_video_frames(pipeline));
        },
        [video_path](const pair_step& step) { report_end(step, video_path); });
    // Closed only after the walk has returned, since the callbacks above hold this pointer.
    close_pair_pipeline(pipeline);
    return 0;
}
