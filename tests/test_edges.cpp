/*
 * Checks the Canny edge functions against OpenCV's own results. canny_edges, which returns a new
 * image, must match cv::Canny pixel by pixel and have zeros in the alignment bytes after each row.
 * canny_edges_into, which fills an image the caller made, must match cvCanny over the whole buffer
 * and leave those bytes alone. Each of these tests therefore puts known values in memory before
 * the call. The last test expects a message and a null result for colour input.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>

#include "sudrik/edges.h"
#include "tests/test_video.h"

namespace {

TEST(CannyEdges, GivesTheCannyEdgesWithZeroedAlignmentBytes)
{
    // cvCreateImage pads rows to a multiple of 4 bytes: width 5 gives a widthStep of 8 and three
    // bytes to check, 642 gives 644 and two, 64 gives none.
    for (cv::Size size : {cv::Size(64, 48), cv::Size(5, 3), cv::Size(642, 50), cv::Size(2, 2)}) {
        cv::Mat gray;
        cv::cvtColor(textured_frames(1, size.width, size.height)[0], gray, cv::COLOR_RGB2GRAY);
        // Leave garbage where the edge image will be allocated: without its
        // own clear, the alignment bytes would hold these 0xFF bytes.
        for (int i = 0; i < 4; ++i) {
            // The size and depth of the coming edge image, so that the allocator is likely to hand
            // the freed block out again.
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

// Whichever of canny_into and cvCanny works them, the settings' edges are
// cvCanny's, with the alignment bytes of the edge image as they were.
TEST(CannyEdges, GivesCvCannysEdgesForEverySettingLeavingAlignmentBytes)
{
    struct canny_case {
        double low, high;
        int aperture;
        bool l2;
    };
    // The third case has its thresholds in reverse order, which cvCanny swaps.
    const canny_case cases[] = {
        {10, 200, 3, false}, {10, 200, 3, true},   {200, 10, 3, false}, {1e20, 2e20, 3, false},
        {100, 400, 5, false}, {100, 400, 5, true}, {300, 900, 7, false}, {300, 900, 7, true},
    };
    constexpr unsigned char mark = 0x55;
    // One space serves both sizes and all settings, so what a larger image or another aperture
    // left in it must not change a later result.
    canny_space space;
    for (cv::Size size : {cv::Size(61, 37), cv::Size(3, 2)}) {
        cv::Mat gray;
        cv::cvtColor(textured_frames(1, size.width, size.height)[0], gray, cv::COLOR_RGB2GRAY);
        image_ptr gray_image = ipl_copy(gray, mark);
        for (const canny_case& c : cases) {
            line_settings settings;
            settings.canny_low = c.low;
            settings.canny_high = c.high;
            settings.canny_aperture = c.aperture;
            settings.l2_gradient = c.l2;
            image_ptr expected = ipl_copy(cv::Mat(size, CV_8UC1, cv::Scalar(0)), mark);
            // A threshold beyond any gradient finds no edge (cvCanny itself
            // cannot take one beyond an int).
            cvCanny(gray_image.get(), expected.get(), std::min(c.low, 1e9), std::min(c.high, 1e9),
                    c.aperture | (c.l2 ? CV_CANNY_L2_GRADIENT : 0));
            // Canny writes only 0 or 255, so a pixel left at 9 was never written and fails the
            // comparison.
            image_ptr edges = ipl_copy(cv::Mat(size, CV_8UC1, cv::Scalar(9)), mark);
            canny_edges_into(gray_image.get(), edges.get(), settings, space);
            // Alignment bytes included.
            EXPECT_EQ(std::memcmp(edges->imageData, expected->imageData, expected->imageSize), 0)
                << size << ", thresholds " << c.low << " and " << c.high << ", aperture " << c.aperture
                << (c.l2 ? ", L2" : ", L1");
        }
    }
}

TEST(CannyEdges, RefusesAnImageWithMoreThanOneChannel)
{
    for (int channels : {3, 4}) {
        image_ptr colour(cvCreateImage(cvSize(8, 8), IPL_DEPTH_8U, channels));
        testing::internal::CaptureStdout();
        IplImage* edges = canny_edges(colour.get(), 10.0, 200.0, 3.0);
        // The message may still be in stdio's buffer; flushing moves it into the capture before
        // that is read.
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Canny-obrazek ma vic nez jeden kanal\n");
        EXPECT_EQ(edges, nullptr) << channels << " channels";
    }
}

}  // namespace
