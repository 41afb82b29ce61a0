#include "pelmar/pair_loop.h"

#include <cstdio>

#include <opencv2/highgui/highgui_c.h>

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

void show_pair(const pair_step& step)
{
    cvShowImage(gray_window, step.gray1.get());
    cvShowImage(harris_window, step.harris_map.get());
    cvShowImage(pair_window, step.frames.for_print.get());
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
        show_pair(step);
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
