/*
 * Runs each viewer as one sequential loop of read, compute, show and wait for a key, until Esc or
 * the end of the frames. The corner loop takes its image size from the first frame, then works on
 * two neighbouring frames at a time and skips two, reusing one set of working images and corner
 * counts held in the run. The line loop treats each frame alone. The order of window, show and
 * wait calls is part of the result.
 */
#include "tests/reference_loops.h"

#include <cstdio>
#include <cstring>

#include <opencv2/highgui/highgui_c.h>
#include <opencv2/imgproc/imgproc_c.h>

#include "common/gray.h"
#include "common/video_reader.h"
#include "pelmar/corners.h"
#include "pelmar/matcher.h"
#include "sudrik/edges.h"
#include "tests/hough_reference.h"

namespace {

// Each run holds what the loop of its viewer held.
struct pair_run {
    const char* video_path;
    video_reader* capture;
    CvSize size;
    IplImage *eig_image, *temp_image, *harris_response, *harris_map, *harris_input;
    CvPoint2D32f corners1[corner_capacity], corners2[corner_capacity];
    int pocet_rohu, pocet_rohu_1;
    IplImage *ramec1, *ramec2, *gray1, *gray2;
};

// The slot owns its image: the old one is released and the new one taken over, and a null image
// just empties the slot.
void replace_image(IplImage** slot, IplImage* image)
{
    if (*slot != nullptr)
        cvReleaseImage(slot);
    *slot = image;
}

void detect(const IplImage* gray, pair_run* run, CvPoint2D32f* corners, int* count)
{
    // The count is the limit going in and the number found coming out, so a pair that leaves 40
    // corners limits the next pair to 40. Only 0, as at the start, opens the full capacity again.
    if (*count == 0)
        *count = corner_capacity;
    // With the Harris flag at 0 the detector ranks by smallest eigenvalue, and 0.4 has no effect.
    cvGoodFeaturesToTrack(gray, run->eig_image, run->temp_image, corners, count, 0.1, 10.0, nullptr, 3, 0,
                          0.4);
}

void show_side_by_side(const char* name, const IplImage* left, const IplImage* right)
{
    IplImage* for_print = cvCreateImage(cvSize(2 * left->width, left->height), IPL_DEPTH_8U, 3);
    // Rows are copied one by one because widthStep may include padding: 66 pixels take 198 bytes
    // in a row of 200. Both pictures must be 8-bit, 3-channel and of one size.
    for (int r = 0; r < left->height; ++r) {
        char* out = for_print->imageData + r * for_print->widthStep;
        std::memcpy(out, left->imageData + r * left->widthStep, 3 * left->width);
        std::memcpy(out + 3 * left->width, right->imageData + r * right->widthStep, 3 * left->width);
    }
    cvShowImage(name, for_print);
    cvReleaseImage(&for_print);
}

const IplImage* read_pair_frame(pair_run* run)
{
    const IplImage* frame = read_video_frame(run->capture);
    // The working images have one fixed size, so a frame of another size ends the walk just as a
    // missing frame does.
    if (frame != nullptr && (frame->width != run->size.width || frame->height != run->size.height)) {
        std::fprintf(stderr, "pelmar: %s changes frame size from %dx%d to %dx%d; stopping there\n",
                     run->video_path, run->size.width, run->size.height, frame->width, frame->height);
        return nullptr;
    }
    return frame;
}

void walk_pairs(pair_run* run)
{
    for (;;) {
        const IplImage* frame = read_pair_frame(run);
        if (frame == nullptr) {
            std::printf("neni ramec");
            return;
        }
        // The first frame must outlast the read of the second, so the run keeps its own copy.
        replace_image(&run->ramec1, cvCloneImage(frame));
        replace_image(&run->gray1, to_gray(run->ramec1));
        detect(run->gray1, run, run->corners1, &run->pocet_rohu);
        mark_corners_gray(run->gray1, run->corners1, &run->pocet_rohu);
        mark_corners_color(run->ramec1, run->corners1, &run->pocet_rohu, 0.0, 255.0, 0.0);
        // The Harris input is taken from gray1 after mark_corners_gray has had it; keep this
        // order.
        cvConvertScale(run->gray1, run->harris_input, 1.0, 0.0);
        cvCornerHarris(run->harris_input, run->harris_response, 3, 3, 0.05);
        // Inverted: a response above 0.0001 becomes 0, the rest 255.
        cvThreshold(run->harris_response, run->harris_map, 0.0001, 255.0, CV_THRESH_BINARY_INV);
        frame = read_pair_frame(run);
        // A video that ends between the two frames of a pair stops without the message printed
        // above.
        if (frame == nullptr)
            return;
        replace_image(&run->ramec2, cvCloneImage(frame));
        replace_image(&run->gray2, to_gray(run->ramec2));
        detect(run->gray2, run, run->corners2, &run->pocet_rohu_1);
        mark_corners_color(run->ramec2, run->corners2, &run->pocet_rohu_1, 0.0, 255.0, 0.0);
        match_corners(run->gray1, run->gray2, run->ramec1, run->ramec2, run->corners1, run->corners2, 2,
                      run->pocet_rohu, run->pocet_rohu_1, 3);
        cvShowImage("video1", run->gray1);
        cvShowImage("videoH", run->harris_map);
        show_side_by_side("video4", run->ramec1, run->ramec2);
        if (static_cast<signed char>(cvWaitKey(0) & 0xFF) == 27)
            return;
        // Counting from 1, frame 1 gives the size, the pairs are 2 and 3, then 6 and 7. If the
        // video ends during this skip, the read at the top of the loop notices.
        for (int i = 0; i < 2; ++i)
            read_video_frame(run->capture);
    }
}

}  // namespace

int reference_pelmar(const char* video_path)
{
    // Zeroed, because replace_image tests the old pointers and detect the old counts.
    pair_run run{};
    run.video_path = video_path;
    run.capture = open_video(video_path);
    cvNamedWindow("videoH", 1);
    cvNamedWindow("video1", 1);
    cvNamedWindow("video4", 1);
    const IplImage* sizing_frame = read_video_frame(run.capture);
    if (sizing_frame == nullptr) {
        std::fprintf(stderr, "pelmar: cannot read %s\n", video_path);
        std::printf("neni ramec");
        close_video(run.capture);
        return 0;
    }
    run.size = cvGetSize(sizing_frame);
    run.eig_image = cvCreateImage(run.size, IPL_DEPTH_32F, 1);
    run.temp_image = cvCreateImage(run.size, IPL_DEPTH_32F, 1);
    run.harris_response = cvCreateImage(run.size, IPL_DEPTH_32F, 1);
    run.harris_map = cvCreateImage(run.size, IPL_DEPTH_32F, 1);
    run.harris_input = cvCreateImage(run.size, IPL_DEPTH_8U, 1);
    walk_pairs(&run);
    IplImage** images[] = {&run.ramec1, &run.ramec2, &run.gray1, &run.gray2, &run.eig_image,
                           &run.temp_image, &run.harris_response, &run.harris_map, &run.harris_input};
    // Slots that were never filled, such as ramec2 in a two-frame video, are null and pass through
    // harmlessly.
    for (IplImage** image : images)
        replace_image(image, nullptr);
    close_video(run.capture);
    return 0;
}

int reference_sudrik(const char* video_path)
{
    video_reader* capture = open_video(video_path);
    cvNamedWindow("video", 1);
    cvNamedWindow("video1", 1);
    for (bool first = true;; first = false) {
        IplImage* frame = read_video_frame(capture);
        if (frame == nullptr) {
            // Only a failure on the very first read is reported; later it is the normal end.
            if (first)
                std::fprintf(stderr, "sudrik: cannot read %s\n", video_path);
            break;
        }
        cv::Mat edges;
        const cv::Mat painted = reference_lines_frame(cv::cvarrToMat(frame), &edges);
        // These headers share the pixels of painted and edges, which must live until both are
        // shown.
        IplImage painted_image = cvIplImage(painted);
        IplImage edge_image = cvIplImage(edges);
        cvShowImage("video", &painted_image);
        cvShowImage("video1", &edge_image);
        if ((cvWaitKey(0) & 0xFF) == 27)
            break;
    }
    close_video(capture);
    return 0;
}
