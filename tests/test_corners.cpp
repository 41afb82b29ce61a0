#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "pelmar/corners.h"
#include "tests/test_video.h"

namespace {

constexpr int width = 64;
constexpr int height = 48;

struct mark_case {
    CvPoint2D32f corner;
    cv::Point pixel;  // column, row
};

// x gives the column, y the row, both truncated toward zero.
const mark_case mark_cases[] = {
    {{12.0f, 7.0f}, {12, 7}}, {{12.9f, 7.5f}, {12, 7}}, {{0.0f, 0.0f}, {0, 0}},
    {{63.99f, 47.99f}, {63, 47}}, {{5.5f, 40.2f}, {5, 40}},
};

TEST(MarkCorners, GrayGetsOneWhitePixelAtTheTruncatedPosition)
{
    for (const mark_case& c : mark_cases) {
        image_ptr gray = ipl_copy(cv::Mat(height, width, CV_8UC1, cv::Scalar(40)));
        const int count = 1;
        mark_corners_gray(gray.get(), &c.corner, &count);
        cv::Mat expected(height, width, CV_8UC1, cv::Scalar(40));
        expected.at<uchar>(c.pixel) = 255;
        EXPECT_EQ(cv::norm(pixels_of(gray.get()), expected, cv::NORM_INF), 0)
            << "corner " << c.corner.x << ", " << c.corner.y;
    }
}

TEST(MarkCorners, ColourGetsAPureGreenPixelAndACircleOfRadiusThree)
{
    const cv::Scalar circle_colour(30, 60, 200);
    for (const mark_case& c : mark_cases) {
        image_ptr frame = ipl_copy(cv::Mat(height, width, CV_8UC3, cv::Scalar(90, 90, 90)));
        const int count = 1;
        mark_corners_color(frame.get(), &c.corner, &count, circle_colour[0], circle_colour[1],
                           circle_colour[2]);
        cv::Mat expected(height, width, CV_8UC3, cv::Scalar(90, 90, 90));
        cv::circle(expected, c.pixel, 3, circle_colour, 1, cv::LINE_8);
        expected.at<cv::Vec3b>(c.pixel) = cv::Vec3b(0, 255, 0);
        EXPECT_EQ(cv::norm(pixels_of(frame.get()), expected, cv::NORM_INF), 0)
            << "corner " << c.corner.x << ", " << c.corner.y;
    }
}

TEST(MarkCorners, OnlyTheCountedCornersAreMarked)
{
    const CvPoint2D32f corners[] = {{3, 3}, {10, 10}, {20, 20}};
    image_ptr gray = ipl_copy(cv::Mat(height, width, CV_8UC1, cv::Scalar(0)));
    const int count = 2;
    mark_corners_gray(gray.get(), corners, &count);
    EXPECT_EQ(cv::countNonZero(pixels_of(gray.get())), 2);
    EXPECT_EQ(pixels_of(gray.get()).at<uchar>(20, 20), 0);
}

// A board of black and white cells: every inner crossing is a corner, and
// they lie one cell apart.
cv::Mat board(int cell, int columns, int rows)
{
    cv::Mat image(rows * cell, columns * cell, CV_8UC1, cv::Scalar(0));
    for (int r = 0; r < rows; ++r)
        for (int c = (r % 2); c < columns; c += 2)
            image(cv::Rect(c * cell, r * cell, cell, cell)).setTo(255);
    return image;
}

struct detector {
    explicit detector(const cv::Mat& gray_pixels) : gray(ipl_copy(gray_pixels)) {}
    // Detects into an array one point larger than the capacity, whose last
    // point is a guard that no detection may touch.
    int detect(int count)
    {
        corners.assign(corner_capacity + 1, CvPoint2D32f{-7.0f, -7.0f});
        detect_corners(gray.get(), work, corners.data(), &count);
        EXPECT_EQ(corners[corner_capacity].x, -7.0f) << "detection wrote past the array";
        return count;
    }
    image_ptr gray;
    corner_workspace work;
    std::vector<CvPoint2D32f> corners;
};

TEST(DetectCorners, ANoBoundRequestStopsAtTheArrayCapacity)
{
    // 53 x 40 cells of 12 pixels: over 2,000 crossings, all 12 pixels apart.
    detector many(board(12, 53, 40));
    EXPECT_EQ(many.detect(0), corner_capacity);
}

TEST(DetectCorners, TheCountGoingInBoundsTheCornersComingOut)
{
    detector many(board(12, 53, 40));
    for (int wanted : {1, 120, 499, 500})
        EXPECT_EQ(many.detect(wanted), wanted) << "wanted " << wanted;
    // A small board has fewer corners than asked for.
    detector few(board(16, 4, 4));
    const int found = few.detect(120);
    EXPECT_GT(found, 0);
    EXPECT_LT(found, 120);
    for (int i = 0; i < found; ++i) {
        EXPECT_GE(few.corners[i].x, 0);
        EXPECT_LT(few.corners[i].x, 64);
        EXPECT_GE(few.corners[i].y, 0);
        EXPECT_LT(few.corners[i].y, 64);
    }
}

TEST(DetectCorners, AFlatImageYieldsNoCorner)
{
    detector flat(cv::Mat(48, 64, CV_8UC1, cv::Scalar(128)));
    EXPECT_EQ(flat.detect(0), 0);
    EXPECT_EQ(flat.detect(120), 0);
}

TEST(HarrisMap, IsZeroAtCornersAnd255OnFlatGround)
{
    cv::Mat gray_pixels(64, 64, CV_8UC1, cv::Scalar(20));
    gray_pixels(cv::Rect(20, 20, 24, 24)).setTo(220);
    image_ptr gray = ipl_copy(gray_pixels);
    const CvSize size = cvGetSize(gray.get());
    image_ptr map(cvCreateImage(size, IPL_DEPTH_32F, 1));
    compute_harris_map(gray.get(), map.get());

    const cv::Mat values = pixels_of(map.get());
    EXPECT_EQ(cv::countNonZero((values != 0) & (values != 255)), 0) << "only 0 and 255";
    for (cv::Point corner : {cv::Point(20, 20), cv::Point(43, 20), cv::Point(20, 43), cv::Point(43, 43)})
        EXPECT_EQ(values.at<float>(corner), 0.0f) << "corner " << corner;
    EXPECT_EQ(values.at<float>(5, 5), 255.0f);
    EXPECT_EQ(values.at<float>(32, 32), 255.0f);
}

}  // namespace
