#include <gtest/gtest.h>

#include <cstring>

#include "sudrik/hough_acc.h"
#include "sudrik/peak_scan.h"
#include "tests/hough_reference.h"
#include "tests/test_video.h"

namespace {

void set_cell(int angle, int distance, int votes) { hough_acc[angle * hough_distances + distance] = votes; }

TEST(PaintPeaks, DrawsCellsAbove100VotesOnly)
{
    std::memset(hough_acc, 0, sizeof hough_acc);
    set_cell(90, 100, 100);   // exactly 100: not drawn
    set_cell(90, 200, 101);   // drawn
    set_cell(0, 5, 5000);     // drawn
    set_cell(45, 10, -7);     // negative counts are below the threshold too
    image_ptr frame = ipl_copy(cv::Mat(480, 640, CV_8UC3, cv::Scalar(7, 7, 7)));
    paint_peaks(frame.get());
    cv::Mat expected(480, 640, CV_8UC3, cv::Scalar(7, 7, 7));
    reference_line(expected, 5, 0);
    reference_line(expected, 200, 90);
    EXPECT_EQ(cv::norm(pixels_of(frame.get()), expected, cv::NORM_INF), 0);
}

TEST(PaintPeaks, PaintsInScanOrderAngleFirst)
{
    // A line at angle 0 is painted before one at angle 90: where they cross
    // the later one, red, shows, whatever their distances.
    std::memset(hough_acc, 0, sizeof hough_acc);
    set_cell(0, 700, 200);
    set_cell(90, 1, 200);
    image_ptr frame = ipl_copy(cv::Mat(100, 800, CV_8UC3, cv::Scalar(7, 7, 7)));
    paint_peaks(frame.get());
    EXPECT_EQ(pixels_of(frame.get()).at<cv::Vec3b>(99, 700), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(pixels_of(frame.get()).at<cv::Vec3b>(50, 700), cv::Vec3b(0, 255, 0));
    std::memset(hough_acc, 0, sizeof hough_acc);
}

}  // namespace
