/*
 * Checks canny_edges() against cv::Canny on the same gray picture, down to the unused bytes at the
 * end of each row, and checks that an image of several channels gives a message and a null
 * pointer.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "sudrik/edges.h"
#include "tests/test_video.h"

namespace {

TEST(CannyEdges, GivesTheCannyEdgesWithZeroedAlignmentBytes)
{
    // IplImage rows are padded to a multiple of 4 bytes: width 64 needs no padding, 5 gets 3
    // bytes, 642 and 2 get 2 each.
    for (cv::Size size : {cv::Size(64, 48), cv::Size(5, 3), cv::Size(642, 50), cv::Size(2, 2)}) {
        cv::Mat gray;
        cv::cvtColor(textured_frames(1, size.width, size.height)[0], gray, cv::COLOR_RGB2GRAY);
        // Leave garbage where the edge image will be allocated: without its
        // own clear, the alignment bytes would hold these 0xFF bytes.
        for (int i = 0; i < 4; ++i) {
            // Each litter image is freed at the end of its turn, so the allocator can hand the
            // same memory to the edge image.
            image_ptr litter(cvCreateImage(cvSize(size.width, size.height), IPL_DEPTH_8U, 1));
            std::memset(litter->imageData, 0xFF, litter->imageSize);
        }
        image_ptr gray_image = ipl_copy(gray, 0x55);
        image_ptr edges(canny_edges(gray_image.get(), 10.0, 200.0, 3.9));
        ASSERT_NE(edges, nullptr);
        ASSERT_EQ(edges->nChannels, 1);
        ASSERT_EQ(edges->depth, IPL_DEPTH_8U);
        cv::Mat expected;
        cv::Canny(gray, expected, 10.0, 200.0, 3);  // the aperture 3.9 is truncated to 3
        EXPECT_EQ(cv::norm(pixels_of(edges.get()), expected, cv::NORM_INF), 0) << size;
        for (int r = 0; r < edges->height; ++r)
            for (int b = edges->width; b < edges->widthStep; ++b)
                ASSERT_EQ(edges->imageData[r * edges->widthStep + b], 0) << size << ", row " << r << ", byte " << b;
    }
}

TEST(CannyEdges, RefusesAnImageWithMoreThanOneChannel)
{
    for (int channels : {3, 4}) {
        image_ptr colour(cvCreateImage(cvSize(8, 8), IPL_DEPTH_8U, channels));
        testing::internal::CaptureStdout();
        IplImage* edges = canny_edges(colour.get(), 10.0, 200.0, 3.0);
        // The message may still sit in stdio's buffer; it has to be flushed before the captured
        // text is read.
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Canny-obrazek ma vic nez jeden kanal\n");
        EXPECT_EQ(edges, nullptr) << channels << " channels";
    }
}

}  // namespace
