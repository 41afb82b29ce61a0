#include "sudrik/frame_loop.h"

#include <cstdio>

#include <opencv2/highgui/highgui_c.h>

#include "common/status_bar.h"
#include "common/work_ahead.h"
#include "sudrik/frame_pipeline.h"

namespace {

constexpr const char* frame_window = "video";
constexpr const char* edge_window = "video1";
constexpr int wait_forever = 0;
constexpr int esc_key = 27;

void walk_frames(frame_pipeline* pipeline)
{
    work_ahead<frame_step> ahead([pipeline](frame_step& step) { return work_next_frame(pipeline, step); });
    for (;;) {
        const frame_step& step = ahead.next();
        if (!step.shown) {
            if (!step.error_line.empty())
                std::fprintf(stderr, "%s\n", step.error_line.c_str());
            return;
        }
        // Frames are counted from 1.
        const std::string where = "frame " + with_thousands(step.frame_index + 1)
                                  + of_total(frame_video_frames(pipeline)) + ": ";
        cvShowImage(frame_window, step.frame.get());
        show_status(frame_window, where + counted(static_cast<long>(step.peaks.size()), "line", "lines"));
        cvShowImage(edge_window, step.edges.get());
        show_status(edge_window, where + counted(step.edge_pixels, "edge pixel", "edge pixels"));
        ahead.release();
        if ((cvWaitKey(wait_forever) & 0xFF) == esc_key)
            return;
    }
}

}  // namespace

int run_sudrik(const char* video_path)
{
    frame_pipeline* pipeline = open_frame_pipeline(video_path);
    cvNamedWindow(frame_window, CV_WINDOW_AUTOSIZE);
    cvNamedWindow(edge_window, CV_WINDOW_AUTOSIZE);
    walk_frames(pipeline);
    close_frame_pipeline(pipeline);
    return 0;
}
