/*
 * Feeds random pictures to show_side_by_side and compares what window_double recorded with
 * OpenCV's own hconcat of the two inputs. The record outlives a call, so it is reset before each
 * one.
 */
#include <gtest/gtest.h>

#include "pelmar/side_by_side.h"
#include "tests/test_video.h"
#include "tests/window_double.h"

namespace {

TEST(ShowSideBySide, ShowsLeftThenRightAtAnyWidth)
{
    cv::RNG rng(7);
    // Each width leaves alignment bytes in its rows: at 3 bytes a pixel, width 5 takes 15 bytes
    // padded to 16, and width 642 takes 1926 padded to 1928.
    for (cv::Size size : {cv::Size(1, 1), cv::Size(2, 2), cv::Size(5, 3), cv::Size(642, 4),
                          cv::Size(33, 17)}) {
        cv::Mat left(size, CV_8UC3), right(size, CV_8UC3);
        rng.fill(left, cv::RNG::UNIFORM, 0, 256);
        rng.fill(right, cv::RNG::UNIFORM, 0, 256);
        // Alignment bytes that leaked into the picture would show as 0xAB.
        image_ptr left_image = ipl_copy(left, 0xAB);
        image_ptr right_image = ipl_copy(right, 0xAB);
        window_double::reset();
        show_side_by_side("video4", left_image.get(), right_image.get());

        // Fatal, because the first entry is read next.
        ASSERT_EQ(window_double::shows().size(), 1u);
        const window_double::shown_image& shown = window_double::shows()[0];
        EXPECT_EQ(shown.window, "video4");
        cv::Mat expected;
        cv::hconcat(left, right, expected);
        ASSERT_EQ(shown.image.size(), expected.size()) << size;
        EXPECT_EQ(cv::norm(shown.image, expected, cv::NORM_INF), 0) << size;
        // The inputs are only read.
        EXPECT_EQ(cv::norm(pixels_of(left_image.get()), left, cv::NORM_INF), 0) << size;
        EXPECT_EQ(cv::norm(pixels_of(right_image.get()), right, cv::NORM_INF), 0) << size;
    }
}

}  // namespace
