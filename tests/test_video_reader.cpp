#include <gtest/gtest.h>

#include <fstream>

#include "common/video_reader.h"
#include "tests/test_video.h"

namespace {

TEST(VideoReader, ReadsFramesBackBitForBitWithAlignedRows)
{
    temp_folder folder;
    for (cv::Size size : {cv::Size(642, 10), cv::Size(2, 2), cv::Size(64, 48)}) {
        const std::string path = folder.file("clip.mov");
        const std::vector<cv::Mat> frames = textured_frames(3, size.width, size.height);
        write_video(path, frames);
        video_reader* video = open_video(path.c_str());
        for (size_t i = 0; i < frames.size(); ++i) {
            const IplImage* frame = read_video_frame(video);
            ASSERT_NE(frame, nullptr) << size << " frame " << i;
            ASSERT_EQ(frame->nChannels, 3);
            ASSERT_EQ(frame->depth, IPL_DEPTH_8U);
            EXPECT_EQ(frame->widthStep, (3 * size.width + 3) / 4 * 4) << size;
            EXPECT_EQ(cv::norm(pixels_of(frame), frames[i], cv::NORM_INF), 0) << size << " frame " << i;
            // The alignment bytes past each row hold zero, not leftovers.
            for (int r = 0; r < frame->height; ++r)
                for (int b = 3 * frame->width; b < frame->widthStep; ++b)
                    ASSERT_EQ(frame->imageData[r * frame->widthStep + b], 0) << size << " row " << r;
        }
        EXPECT_EQ(read_video_frame(video), nullptr) << "past the end, " << size;
        EXPECT_EQ(read_video_frame(video), nullptr) << "still past the end, " << size;
        close_video(video);
    }
}

TEST(VideoReader, OwnsOneFrameThatEachReadOverwrites)
{
    temp_folder folder;
    const std::string path = folder.file("clip.mov");
    const std::vector<cv::Mat> frames = textured_frames(2, 32, 16);
    write_video(path, frames);
    video_reader* video = open_video(path.c_str());
    const IplImage* first = read_video_frame(video);
    const IplImage* second = read_video_frame(video);
    EXPECT_EQ(first, second);
    EXPECT_EQ(cv::norm(pixels_of(second), frames[1], cv::NORM_INF), 0);
    close_video(video);
}

TEST(VideoReader, YieldsNoFrameFromWhatIsNotAVideo)
{
    temp_folder folder;
    for (const std::string& path : unreadable_files(folder, ".mov")) {
        video_reader* video = open_video(path.c_str());
        EXPECT_EQ(read_video_frame(video), nullptr) << path;
        close_video(video);
    }
}

}  // namespace
