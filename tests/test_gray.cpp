#include <gtest/gtest.h>

#include "common/gray.h"
#include "tests/test_video.h"

namespace {

struct gray_case {
    cv::Vec3b bytes;  // first, second, third byte of the pixel as stored
    int gray;
};

// The frame's first byte is weighed as red (0.299), its third as blue (0.114).
const gray_case gray_cases[] = {
    {{255, 0, 0}, 76}, {{0, 255, 0}, 150}, {{0, 0, 255}, 29},
    {{255, 255, 255}, 255}, {{0, 0, 0}, 0}, {{10, 200, 30}, 124},
};

TEST(ToGray, WeighsTheFirstByteAsRedAtAnyWidth)
{
    for (int width : {1, 3, 5, 642}) {
        for (const gray_case& c : gray_cases) {
            image_ptr frame = ipl_copy(cv::Mat(3, width, CV_8UC3, cv::Scalar(c.bytes[0], c.bytes[1], c.bytes[2])), 0xAB);
            image_ptr gray(to_gray(frame.get()));
            ASSERT_EQ(gray->nChannels, 1);
            ASSERT_EQ(gray->depth, IPL_DEPTH_8U);
            ASSERT_EQ(gray->width, width);
            ASSERT_EQ(gray->height, 3);
            cv::Mat pixels = pixels_of(gray.get());
            EXPECT_EQ(cv::countNonZero(pixels != c.gray), 0)
                << "width " << width << ", bytes " << c.bytes << ", got " << int(pixels.at<uchar>(0, 0));
        }
    }
}

}  // namespace
