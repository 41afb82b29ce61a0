#include "sudrik/frame_loop.h"

#include <cstdio>

#include <opencv2/highgui/highgui_c.h>

#include "common/gray.h"
#include "common/video_reader.h"
#include "sudrik/edges.h"
#include "sudrik/hough_acc.h"
#include "sudrik/peak_scan.h"

namespace {

constexpr const char* program_name = "sudrik";
constexpr const char* frame_window = "video";
constexpr const char* edge_window = "video1";
constexpr double edge_threshold1 = 10.0;
constexpr double edge_threshold2 = 200.0;
constexpr double edge_aperture = 3.0;
constexpr int wait_forever = 0;
constexpr int esc_key = 27;

// One frame: edges taken before any line is painted, votes, lines, display.
// Returns the key pressed.
int show_frame(IplImage* frame)
{
    IplImage* gray = to_gray(frame);
    IplImage* edges = canny_edges(gray, edge_threshold1, edge_threshold2, edge_aperture);
    cvReleaseImage(&gray);
    fill_hough_acc(edges);
    paint_peaks(frame);
    cvShowImage(frame_window, frame);
    cvShowImage(edge_window, edges);
    const int key = cvWaitKey(wait_forever);
    cvReleaseImage(&edges);
    return key;
}

}  // namespace

int run_sudrik(const char* video_path)
{
    video_reader* capture = open_video(video_path);
    cvNamedWindow(frame_window, CV_WINDOW_AUTOSIZE);
    cvNamedWindow(edge_window, CV_WINDOW_AUTOSIZE);
    for (bool first = true;; first = false) {
        // The frame belongs to the reader and is painted in place.
        IplImage* frame = read_video_frame(capture);
        if (frame == nullptr) {
            if (first)
                std::fprintf(stderr, "%s: cannot read %s\n", program_name, video_path);
            break;
        }
        if ((show_frame(frame) & 0xFF) == esc_key)
            break;
    }
    close_video(capture);
    return 0;
}
