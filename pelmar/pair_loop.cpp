#include "pelmar/pair_loop.h"

#include <cstdio>

#include <opencv2/highgui/highgui_c.h>

#include "common/status_bar.h"
#include "common/work_ahead.h"
#include "pelmar/pair_pipeline.h"

namespace {

constexpr const char* harris_window = "videoH";
constexpr const char* gray_window = "video1";
constexpr const char* pair_window = "video4";
constexpr const char* no_frame_message = "neni ramec";
constexpr int wait_forever = 0;
constexpr signed char esc_key = 27;

void create_windows()
{
    cvNamedWindow(harris_window, CV_WINDOW_AUTOSIZE);
    cvNamedWindow(gray_window, CV_WINDOW_AUTOSIZE);
    cvNamedWindow(pair_window, CV_WINDOW_AUTOSIZE);
}

// Shows the pair, each window followed by where it is and what was found.
// Frames are counted from 1, the sizing frame being frame 1.
void show_pair(const pair_step& step, long total_frames)
{
    const std::string first = with_thousands(step.first_frame + 1);
    cvShowImage(gray_window, step.gray1.get());
    show_status(gray_window, "frame " + first + ": " + counted(step.pocet_rohu, "corner", "corners"));
    cvShowImage(harris_window, step.harris_map.get());
    show_status(harris_window, "frame " + first + ": Harris response above 0.0001 in black");
    cvShowImage(pair_window, step.frames.for_print.get());
    const bool one_each = step.pocet_rohu == 1 && step.pocet_rohu_1 == 1;
    show_status(pair_window, "frames " + first + " and " + with_thousands(step.first_frame + 2)
                                 + of_total(total_frames) + ": " + with_thousands(step.pocet_rohu) + " and "
                                 + with_thousands(step.pocet_rohu_1) + (one_each ? " corner, " : " corners, ")
                                 + counted(static_cast<long>(step.matches.size()), "matched pair", "matched pairs"));
}

// What the end of the run says, at the moment it is reached.
void report_end(const pair_step& step)
{
    if (!step.error_line.empty())
        std::fprintf(stderr, "%s\n", step.error_line.c_str());
    if (step.outcome == pair_outcome::no_frame)
        std::printf("%s", no_frame_message);
}

void walk_pairs(pair_pipeline* pipeline)
{
    work_ahead<pair_step> ahead([pipeline](pair_step& step) { return work_next_pair(pipeline, step); });
    for (;;) {
        const pair_step& step = ahead.next();
        if (step.outcome != pair_outcome::shown) {
            report_end(step);
            return;
        }
        show_pair(step, pair_video_frames(pipeline));
        ahead.release();
        const auto key = static_cast<signed char>(cvWaitKey(wait_forever) & 0xFF);
        if (key == esc_key)
            return;
    }
}

}  // namespace

int run_pelmar(const char* video_path)
{
    pair_pipeline* pipeline = open_pair_pipeline(video_path);
    create_windows();
    walk_pairs(pipeline);
    close_pair_pipeline(pipeline);
    return 0;
}
