#include "pelmar/pair_loop.h"

#include <cstdio>

#include <opencv2/highgui/highgui_c.h>

#include "common/gray.h"
#include "common/video_reader.h"
#include "pelmar/corners.h"
#include "pelmar/matcher.h"
#include "pelmar/side_by_side.h"

namespace {

constexpr const char* program_name = "pelmar";
constexpr const char* harris_window = "videoH";
constexpr const char* gray_window = "video1";
constexpr const char* pair_window = "video4";
constexpr const char* no_frame_message = "neni ramec";
constexpr int match_tolerance = 2;
constexpr int patch_size = 3;
constexpr double mark_blue = 0.0;
constexpr double mark_green = 255.0;
constexpr double mark_red = 0.0;
constexpr int wait_forever = 0;
constexpr signed char esc_key = 27;
constexpr int dropped_frames = 2;

// Everything one run holds. The working images and corner arrays are made
// once after the sizing frame; the per-pair images (ramec1, ramec2, gray1,
// gray2) are replaced at every pair and belong to the run.
struct pair_run {
    const char* video_path;
    video_reader* capture;
    CvSize size;
    IplImage* eig_image;
    IplImage* temp_image;
    IplImage* harris_response;
    IplImage* harris_map;
    IplImage* harris_input;
    CvPoint2D32f* corners1;
    CvPoint2D32f* corners2;
    int pocet_rohu;
    int pocet_rohu_1;
    IplImage* ramec1;
    IplImage* ramec2;
    IplImage* gray1;
    IplImage* gray2;
};

void create_windows()
{
    cvNamedWindow(harris_window, CV_WINDOW_AUTOSIZE);
    cvNamedWindow(gray_window, CV_WINDOW_AUTOSIZE);
    cvNamedWindow(pair_window, CV_WINDOW_AUTOSIZE);
}

void create_working_images(pair_run* run)
{
    run->eig_image = cvCreateImage(run->size, IPL_DEPTH_32F, 1);
    run->temp_image = cvCreateImage(run->size, IPL_DEPTH_32F, 1);
    run->harris_response = cvCreateImage(run->size, IPL_DEPTH_32F, 1);
    run->harris_map = cvCreateImage(run->size, IPL_DEPTH_32F, 1);
    run->corners1 = new CvPoint2D32f[corner_capacity];
    run->corners2 = new CvPoint2D32f[corner_capacity];
    run->harris_input = cvCreateImage(run->size, IPL_DEPTH_8U, 1);
    run->pocet_rohu = 0;
    run->pocet_rohu_1 = 0;
}

// Releases the image in *slot, if any, and puts image in its place.
void replace_image(IplImage** slot, IplImage* image)
{
    if (*slot != nullptr)
        cvReleaseImage(slot);
    *slot = image;
}

void release_run(pair_run* run)
{
    IplImage** images[] = {&run->ramec1, &run->ramec2, &run->gray1, &run->gray2,
                           &run->eig_image, &run->temp_image, &run->harris_response,
                           &run->harris_map, &run->harris_input};
    for (IplImage** image : images)
        replace_image(image, nullptr);
    delete[] run->corners1;
    delete[] run->corners2;
    close_video(run->capture);
}

// The next frame of a pair, or null at the end of the video. A frame of
// another size than the sizing frame would not fit the working images, so it
// ends the run the same way, with a word on standard error.
const IplImage* read_pair_frame(pair_run* run)
{
    const IplImage* frame = read_video_frame(run->capture);
    if (frame != nullptr && (frame->width != run->size.width || frame->height != run->size.height)) {
        std::fprintf(stderr, "%s: %s changes frame size from %dx%d to %dx%d; stopping there\n",
                     program_name, run->video_path, run->size.width, run->size.height,
                     frame->width, frame->height);
        return nullptr;
    }
    return frame;
}

// Clone, gray image, corners and marks of the pair's first frame, then the
// Harris map of its marked gray image.
void take_first_frame(pair_run* run, const IplImage* frame)
{
    replace_image(&run->ramec1, cvCloneImage(frame));
    replace_image(&run->gray1, to_gray(run->ramec1));
    detect_corners(run->gray1, run->eig_image, run->temp_image, run->corners1, &run->pocet_rohu);
    mark_corners_gray(run->gray1, run->corners1, &run->pocet_rohu);
    mark_corners_color(run->ramec1, run->corners1, &run->pocet_rohu, mark_blue, mark_green,
                       mark_red);
    compute_harris_map(run->gray1, run->harris_input, run->harris_response, run->harris_map);
}

// Clone, gray image, corners and colour marks of the pair's second frame.
void take_second_frame(pair_run* run, const IplImage* frame)
{
    replace_image(&run->ramec2, cvCloneImage(frame));
    replace_image(&run->gray2, to_gray(run->ramec2));
    detect_corners(run->gray2, run->eig_image, run->temp_image, run->corners2,
                   &run->pocet_rohu_1);
    mark_corners_color(run->ramec2, run->corners2, &run->pocet_rohu_1, mark_blue, mark_green,
                       mark_red);
}

void show_pair(const pair_run* run)
{
    cvShowImage(gray_window, run->gray1);
    cvShowImage(harris_window, run->harris_map);
    show_side_by_side(pair_window, run->ramec1, run->ramec2);
}

void walk_pairs(pair_run* run)
{
    for (;;) {
        const IplImage* frame = read_pair_frame(run);
        if (frame == nullptr) {
            std::printf("%s", no_frame_message);
            return;
        }
        take_first_frame(run, frame);
        frame = read_pair_frame(run);
        if (frame == nullptr)
            return;
        take_second_frame(run, frame);
        match_corners(run->gray1, run->gray2, run->ramec1, run->ramec2, run->corners1,
                      run->corners2, match_tolerance, run->pocet_rohu, run->pocet_rohu_1,
                      patch_size);
        show_pair(run);
        const auto key = static_cast<signed char>(cvWaitKey(wait_forever) & 0xFF);
        if (key == esc_key)
            return;
        for (int i = 0; i < dropped_frames; ++i)
            read_video_frame(run->capture);
    }
}

}  // namespace

int run_pelmar(const char* video_path)
{
    pair_run run{};
    run.video_path = video_path;
    run.capture = open_video(video_path);
    create_windows();
    const IplImage* sizing_frame = read_video_frame(run.capture);
    if (sizing_frame == nullptr) {
        std::fprintf(stderr, "%s: cannot read %s\n", program_name, video_path);
        std::printf("%s", no_frame_message);
        close_video(run.capture);
        return 0;
    }
    run.size = cvSize(sizing_frame->width, sizing_frame->height);
    create_working_images(&run);
    walk_pairs(&run);
    release_run(&run);
    return 0;
}
