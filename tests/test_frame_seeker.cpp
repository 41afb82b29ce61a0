#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <thread>

#include <opencv2/videoio.hpp>

#include "common/frame_seeker.h"
#include "tests/awkward_videos.h"
#include "tests/test_video.h"

namespace {

// Every frame as a sequential read through OpenCV's FFmpeg capture gives it.
std::vector<cv::Mat> sequential_frames(const std::string& path)
{
    // The last argument 0 keeps a level already set in the environment, so a developer can still
    // turn the log on from outside.
    setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);  // damaged pictures are the point here, not news
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    std::vector<cv::Mat> frames;
    cv::Mat frame;
    // The capture may reuse the buffer of frame for the next picture, so each one is cloned;
    // without that, stored frames could all end up sharing the same pixels.
    while (capture.read(frame))
        frames.push_back(frame.clone());
    return frames;
}

// Size and type are compared first because cv::norm throws when they differ. An empty picture from
// a failed seek thus gives false, and the test can name the frame.
bool same_pixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

struct seek_case {
    awkward_video video;
    bool numbered_by_index;  // else only by decoding from the start
};

// The group length in one_key_frame is 1000 for 120 frames, so the whole video is a single group
// and the limit on backward starts does not apply to it. The 162-pixel widths give rows of 486
// bytes, not a multiple of four.
const seek_case seek_cases[] = {
    // name, format, encoder, x264 params, gop, b-frames, frames, width, height,
    // variable rate, start offset, rotation, joined, index removed; numbered by index
    {{"b_frames", "mp4", "libx264", "scenecut=0:bframes=3:b-pyramid=normal", 12, 3, 80, 160, 120, false, 0, 0, false, false}, true},
    {{"open_gop", "mp4", "libx264", "scenecut=0:open-gop=1:bframes=3", 12, 3, 80, 160, 120, false, 0, 0, false, false}, true},
    {{"open_gop_matroska", "matroska", "libx264", "scenecut=0:open-gop=1:bframes=2", 10, 2, 70, 162, 120, false, 0, 0, false, false}, true},
    {{"variable_rate", "matroska", "libx264", "scenecut=0:bframes=2", 15, 2, 80, 160, 120, true, 0, 0, false, false}, true},
    {{"joined", "mp4", "libx264", "scenecut=0:bframes=2", 10, 2, 45, 160, 120, false, 0, 0, true, false}, true},
    {{"transport_stream", "mpegts", "libx264", "scenecut=0:bframes=2", 12, 2, 70, 160, 120, false, 0, 0, false, false}, true},
    {{"avi_without_index", "avi", "mpeg4", "", 12, 0, 70, 160, 120, false, 0, 0, false, true}, true},
    // An AVI gives no presentation times: only the decoder's order numbers it.
    {{"avi_b_frames", "avi", "mpeg4", "", 12, 2, 60, 160, 120, false, 0, 0, false, false}, false},
    {{"start_offset", "mp4", "libx264", "scenecut=0:bframes=2", 12, 2, 60, 160, 120, false, 5, 0, false, false}, true},
    {{"cut_by_edit_list", "mp4", "libx264", "scenecut=0:bframes=2", 12, 2, 60, 160, 120, false, -5, 0, false, false}, true},
    {{"one_key_frame", "mp4", "libx264", "scenecut=0:bframes=3", 1000, 3, 120, 160, 120, false, 0, 0, false, false}, true},
    {{"rotated", "mp4", "libx264", "scenecut=0:bframes=2", 12, 2, 40, 160, 120, false, 0, 90, false, false}, true},
    {{"rotated_back", "mov", "libx264", "scenecut=0:bframes=2", 12, 2, 30, 162, 120, false, 0, 270, false, false}, true},
    {{"upside_down", "mp4", "libx264", "scenecut=0:bframes=2", 12, 2, 30, 160, 120, false, 0, 180, false, false}, true},
};

// Each case's video written to a folder of its own, and its frames as the
// sequential read gives them.
class AwkwardVideo : public awkward_video_test<seek_case> {
protected:
    void SetUp() override
    {
        awkward_video_test::SetUp();
        expected = sequential_frames(path);
        ASSERT_FALSE(expected.empty()) << GetParam().video.name;
        count = static_cast<long>(expected.size());
    }
    std::vector<cv::Mat> expected;
    long count = 0;
};

TEST_P(AwkwardVideo, EveryFrameInAnyOrderIsTheSequentialReadsFrame)
{
    const seek_case& c = GetParam();
    const awkward_video& video = c.video;

    std::vector<long> forward(count);
    std::iota(forward.begin(), forward.end(), 0);
    std::vector<long> backward(forward.rbegin(), forward.rend());
    std::vector<long> shuffled = forward;
    // The fixed seed repeats the same order in every run, so a failure can be reproduced.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
    const std::pair<const char*, std::vector<long>> orders[] = {
        {"forward", forward}, {"backward", backward}, {"random", shuffled}};
    for (const auto& [order, frames] : orders) {
        // A new seeker for each order starts with nothing cached and its work counters at zero, so
        // one order cannot profit from what another has read.
        frame_seeker* seeker = open_frame_seeker(path.c_str());
        ASSERT_NE(seeker, nullptr) << video.name;
        EXPECT_EQ(frame_count(seeker), count) << video.name << " " << order;
        for (long n : frames)
            ASSERT_TRUE(same_pixels(seek_frame(seeker, n), expected[n])) << video.name << " " << order << " frame " << n;
        // Index count is one past the last frame; the answer there is an empty picture, not the
        // last frame again.
        EXPECT_TRUE(seek_frame(seeker, count).empty()) << video.name;
        const seeker_work work = seeker_work_done(seeker);
        EXPECT_EQ(work.timestamps_trusted, c.numbered_by_index) << video.name << " " << order;
        // Backwards, only the first group's frames and the leading pictures
        // of the second need a decode from the first packet.
        if (c.numbered_by_index && frames == backward && video.gop < video.frames) {
            // With groups of 12 and 3 B-frames, at most 15 of the 80 backward reads may start at
            // the first packet. A seeker that decoded from the start each time would give the
            // right pixels but fail here.
            EXPECT_LE(work.starts_at_first, video.gop + video.b_frames) << video.name;
        }
        close_frame_seeker(seeker);
    }
}

// A copy, made after its first has read frames and read side by side with
// it, gives the sequential read's frames from the first's index.
TEST_P(AwkwardVideo, ACopyGivesTheSameFramesFromTheFirstsIndex)
{
    const seek_case& c = GetParam();
    const awkward_video& video = c.video;

    frame_seeker* first = open_frame_seeker(path.c_str());
    ASSERT_NE(first, nullptr) << video.name;
    // Reading a middle frame first means the copy is made from a seeker already in use, standing
    // somewhere inside the video.
    ASSERT_TRUE(same_pixels(seek_frame(first, count / 2), expected[count / 2])) << video.name;
    frame_seeker* copy = copy_frame_seeker(first, 1);
    ASSERT_NE(copy, nullptr) << video.name;
    EXPECT_EQ(frame_count(copy), count) << video.name;
    std::vector<long> shuffled(count);
    std::iota(shuffled.begin(), shuffled.end(), 0);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    // The two seekers take turns at mirrored places: of 80 frames, when the copy reads 30 the
    // first reads 49. As n runs through a permutation, both read every frame, and a position
    // shared between them would show as a wrong picture.
    for (long n : shuffled) {
        ASSERT_TRUE(same_pixels(seek_frame(copy, n), expected[n])) << video.name << " copy, frame " << n;
        ASSERT_TRUE(same_pixels(seek_frame(first, count - 1 - n), expected[count - 1 - n])) << video.name;
    }
    EXPECT_TRUE(seek_frame(copy, count).empty()) << video.name;
    EXPECT_EQ(seeker_work_done(copy).timestamps_trusted, c.numbered_by_index) << video.name;
    // Closed before the copy's last read on purpose: anything the copy still borrowed would be
    // gone by then.
    close_frame_seeker(first);
    // The copy holds nothing of its first.
    EXPECT_TRUE(same_pixels(seek_frame(copy, 0), expected[0])) << video.name;
    close_frame_seeker(copy);
}

// Videos damaged after their first group, a few bytes garbled in one
// picture: a decode begun at a later key frame that meets the damaged
// picture goes back to the video's start at once, so that the picture and
// those after it are concealed as a decode from the start conceals them.
struct damaged_case {
    awkward_video video;  // its damaged_packet in decoding order
    long damaged_frame;   // the same picture in the order frames are shown
};

// name, format, encoder, x264 params, gop, b-frames, frames, width, height,
// variable rate, start offset, rotation, joined, index removed, damaged packet
const damaged_case damaged_cases[] = {
    {{"damaged_key_frame", "mp4", "libx264", "scenecut=0:bframes=0", 12, 0, 48, 160, 120, false, 0, 0, false, false, 12}, 12},
    {{"damaged_third_key_frame", "matroska", "libx264", "scenecut=0:bframes=2", 12, 2, 48, 160, 120, false, 0, 0, false, false, 24}, 24},
    {{"damaged_mpeg4_picture", "avi", "mpeg4", "", 10, 0, 40, 160, 120, false, 0, 0, false, false, 23}, 23},
    {{"damaged_mpeg4_key_frame", "avi", "mpeg4", "", 10, 0, 40, 160, 120, false, 0, 0, false, false, 30}, 30},
};

using DamagedVideo = awkward_video_test<damaged_case>;

// Every frame in a shuffled order, from one seeker, against a decode from
// the start. How a damaged picture is concealed varies with the decoder's
// threads (with several, from run to run: OpenCV's sequential read too), so
// the seekers here decode on one thread, and the frames are held to such a
// seeker's read from the start, whose first group is the sequential read's.
TEST_P(DamagedVideo, EveryFrameInShuffledOrderIsTheFrameOfADecodeFromTheStart)
{
    const awkward_video& video = GetParam().video;
    const long damaged = GetParam().damaged_frame;
    const std::vector<cv::Mat> sequential = sequential_frames(path);
    frame_seeker* first = open_frame_seeker(path.c_str());
    ASSERT_NE(first, nullptr) << video.name;
    const long count = frame_count(first);
    ASSERT_EQ(count, static_cast<long>(sequential.size())) << video.name;
    const auto one_thread = [first] { return copy_frame_seeker(first, 1); };

    frame_seeker* forward = one_thread();
    std::vector<cv::Mat> from_start;
    for (long n = 0; n < count; ++n)
        from_start.push_back(seek_frame(forward, n).clone());
    close_frame_seeker(forward);
    for (long n = 0; n < video.gop; ++n)
        ASSERT_TRUE(same_pixels(from_start[n], sequential[n])) << video.name << ": the sequential read's frame " << n;

    std::vector<long> shuffled(count);
    std::iota(shuffled.begin(), shuffled.end(), 0);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    frame_seeker* seeker = one_thread();
    for (long n : shuffled)
        ASSERT_TRUE(same_pixels(seek_frame(seeker, n), from_start[n])) << video.name << " frame " << n;
    close_frame_seeker(seeker);

    // The damaged frame, asked first: the decode from its key frame meets
    // the damage and begins again at the first packet, at once.
    frame_seeker* fresh = one_thread();
    EXPECT_TRUE(same_pixels(seek_frame(fresh, damaged), from_start[damaged])) << video.name;
    const seeker_work work = seeker_work_done(fresh);
    EXPECT_EQ(work.starts, 2) << video.name << ": at its key frame, then at the start";
    EXPECT_EQ(work.starts_at_first, 1) << video.name;
    close_frame_seeker(fresh);
    close_frame_seeker(first);
}

INSTANTIATE_TEST_SUITE_P(Seeking, DamagedVideo, testing::ValuesIn(damaged_cases),
                         [](const testing::TestParamInfo<damaged_case>& info) { return info.param.video.name; });

TEST(FrameSeeker, GivesTheSameFrameAgainFromItsCacheAndGoesOnForward)
{
    temp_folder folder;
    const std::string path = folder.file("clip.mp4");
    write_awkward_video(path, seek_cases[0].video);
    frame_seeker* seeker = open_frame_seeker(path.c_str());
    ASSERT_NE(seeker, nullptr);
    // This picture stays alive until the addresses are compared. Were it released, a newly
    // converted one could land at the same address and pass for the cached one.
    const cv::Mat first = seek_frame(seeker, 30);
    const seeker_work once = seeker_work_done(seeker);
    const cv::Mat again = seek_frame(seeker, 30);
    const seeker_work twice = seeker_work_done(seeker);
    EXPECT_EQ(again.data, first.data) << "the cached picture itself";
    EXPECT_EQ(twice.packets_decoded, once.packets_decoded);
    EXPECT_EQ(twice.pictures_converted, once.pictures_converted);
    // Frame 32 is left out, so a small gap must also be bridged by decoding on. With groups of 12,
    // all three lie in the group of frames 24 to 35.
    for (long n : {31L, 33L, 34L})
        ASSERT_FALSE(seek_frame(seeker, n).empty()) << n;
    EXPECT_EQ(seeker_work_done(seeker).starts, once.starts) << "frames ahead are decoded on, not sought";
    close_frame_seeker(seeker);
}

TEST(FrameSeeker, TakesCallsFromSeveralThreadsInTurn)
{
    temp_folder folder;
    const std::string path = folder.file("clip.mp4");
    write_awkward_video(path, seek_cases[0].video);
    const std::vector<cv::Mat> expected = sequential_frames(path);
    frame_seeker* seeker = open_frame_seeker(path.c_str());
    ASSERT_NE(seeker, nullptr);
    constexpr int threads = 3;
    // Each thread writes just its own element and the results are read after the joins, so the
    // counters need no lock.
    std::vector<int> wrong(threads, 0);
    std::vector<std::thread> workers;
    // The loop variable t is captured by value, as it changes while the threads run; the rest is
    // shared by reference and outlives them.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Thread 0 reads 0, 7, 14 and so on, thread 1 reads 1, 8, 15: no frame is asked for
            // twice, and interleaved calls keep moving the seeker's position.
            for (long n = t; n < static_cast<long>(expected.size()); n += 7)
                wrong[t] += !same_pixels(seek_frame(seeker, n), expected[n]);
        });
    // The joins must come before the seeker is closed, since the workers use it until they end.
    for (std::thread& w : workers)
        w.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    close_frame_seeker(seeker);
}

TEST(FrameSeeker, OpensNothingFromWhatIsNotAVideo)
{
    temp_folder folder;
    for (const std::string& path : unreadable_files(folder, ".mp4")) {
        // Declared inside the loop so that a message from an earlier file cannot satisfy the check
        // for this one.
        std::string error;
        EXPECT_EQ(open_frame_seeker(path.c_str(), &error), nullptr) << path;
        EXPECT_NE(error.find(path), std::string::npos) << error;
    }
}

// The case's name becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Seeking, AwkwardVideo, testing::ValuesIn(seek_cases),
                         [](const testing::TestParamInfo<seek_case>& info) { return std::string(info.param.video.name); });

}  // namespace
