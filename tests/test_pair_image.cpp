#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "pelmar/corners.h"
#include "pelmar/pair_image.h"
#include "tests/test_video.h"

namespace {

// Each half is written as a frame of its own: what is read into it and what
// is drawn into it stay inside it, whatever the width, and the alignment
// bytes past the two halves are never touched.
TEST(PairImage, EachHalfIsAFrameOfItsOwnAtAnyWidth)
{
    cv::RNG rng(7);
    for (cv::Size size : {cv::Size(1, 1), cv::Size(2, 2), cv::Size(5, 3), cv::Size(642, 4), cv::Size(33, 17)}) {
        cv::Mat left(size, CV_8UC3), right(size, CV_8UC3);
        rng.fill(left, cv::RNG::UNIFORM, 0, 256);
        rng.fill(right, cv::RNG::UNIFORM, 0, 256);
        pair_image pair;
        fit_pair_image(pair, cvSize(size.width, size.height));
        IplImage* whole = pair.for_print.get();
        std::memset(whole->imageData, 0xAB, whole->imageSize);
        left.copyTo(cv::cvarrToMat(&pair.ramec1));
        right.copyTo(cv::cvarrToMat(&pair.ramec2));
        // Corners on the seam: their circles are clipped at their own half.
        const CvPoint2D32f seam[] = {{static_cast<float>(size.width - 1), 0.0f}, {0.0f, 0.0f}};
        const int one = 1;
        mark_corners_color(&pair.ramec1, &seam[0], &one, 255, 255, 255);
        mark_corners_color(&pair.ramec2, &seam[1], &one, 255, 255, 255);
        cv::Mat expected_left = left.clone(), expected_right = right.clone();
        cv::circle(expected_left, cv::Point(size.width - 1, 0), 3, cv::Scalar(255, 255, 255), 1, cv::LINE_8);
        expected_left.at<cv::Vec3b>(0, size.width - 1) = cv::Vec3b(0, 255, 0);
        cv::circle(expected_right, cv::Point(0, 0), 3, cv::Scalar(255, 255, 255), 1, cv::LINE_8);
        expected_right.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 255, 0);

        cv::Mat expected;
        cv::hconcat(expected_left, expected_right, expected);
        ASSERT_EQ(pixels_of(whole).size(), expected.size()) << size;
        EXPECT_EQ(cv::norm(pixels_of(whole), expected, cv::NORM_INF), 0) << size;
        for (int r = 0; r < whole->height; ++r)
            for (int b = 6 * size.width; b < whole->widthStep; ++b)
                ASSERT_EQ(static_cast<unsigned char>(whole->imageData[r * whole->widthStep + b]), 0xAB)
                    << size << ", row " << r;
    }
}

TEST(PairImage, KeepsItsBufferWhileTheSizeStaysAndFollowsANewSize)
{
    pair_image pair;
    fit_pair_image(pair, cvSize(8, 4));
    const char* buffer = pair.for_print->imageData;
    fit_pair_image(pair, cvSize(8, 4));
    EXPECT_EQ(pair.for_print->imageData, buffer);
    fit_pair_image(pair, cvSize(9, 5));
    EXPECT_EQ(pair.for_print->width, 18);
    EXPECT_EQ(pair.ramec2.imageData, pair.for_print->imageData + 27);
    EXPECT_EQ(pair.ramec1.width, 9);
    EXPECT_EQ(pair.ramec2.height, 5);
}

}  // namespace
