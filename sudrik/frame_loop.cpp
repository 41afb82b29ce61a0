#include "sudrik/frame_loop.h"

#include <cstdio>
#include <cstring>

#include <opencv2/highgui/highgui_c.h>

#include "common/status_bar.h"
#include "common/work_ahead.h"
#include "sudrik/frame_pipeline.h"
#include "sudrik/hough_acc.h"

namespace {

constexpr const char* program_name = "sudrik";
constexpr int wait_forever = 0;
constexpr int esc_key = 27;

// Where a window's status bar says the frame is and what was found in it.
// Frames are counted from 1.
std::string status_of(const char* window, const frame_step& step, long total_frames)
{
    const std::string where = "frame " + with_thousands(step.frame_index + 1) + of_total(total_frames) + ": ";
    if (std::strcmp(window, frame_window) == 0)
        return where + counted(static_cast<long>(step.peaks.size()), "line", "lines");
    return where + counted(step.edge_pixels, "edge pixel", "edge pixels");
}

void walk_frames(frame_pipeline* pipeline, const char* video_path)
{
    work_ahead<frame_step> ahead([pipeline](frame_step& step) { return work_next_frame(pipeline, step); });
    for (;;) {
        const frame_step& step = ahead.next();
        if (!step.shown) {
            if (const std::string line = viewer_end_line(program_name, video_path, step.end); !line.empty())
                std::fprintf(stderr, "%s\n", line.c_str());
            return;
        }
        for (const frame_view& view : frame_views) {
            cvShowImage(view.window, view.image(step));
            show_status(view.window, status_of(view.window, step, frame_video_frames(pipeline)));
        }
        ahead.release();
        if ((cvWaitKey(wait_forever) & 0xFF) == esc_key)
            return;
    }
}

}  // namespace

int run_sudrik(const char* video_path)
{
    frame_pipeline* pipeline = open_frame_pipeline(video_path, hough_acc);
    for (const char* window : frame_windows_created)
        cvNamedWindow(window, CV_WINDOW_AUTOSIZE);
    walk_frames(pipeline, video_path);
    close_frame_pipeline(pipeline);
    return 0;
}
