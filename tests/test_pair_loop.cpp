#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "pelmar/pair_loop.h"
#include "tests/captured_run.h"
#include "tests/test_video.h"
#include "tests/window_double.h"

namespace {

// What the viewer must show for one pair, worked out here with OpenCV's C++
// calls and a plain patch-sum matcher, independently of the viewer's code.
struct expected_pair {
    cv::Mat gray1;       // "video1"
    cv::Mat harris_map;  // "videoH"
    cv::Mat both;        // "video4"
    int count1;
    int count2;
    int matches;
};

const cv::Scalar palette[] = {
    {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255},
    {100, 0, 100}, {0, 255, 125}, {255, 255, 255}, {255, 0, 255}, {10, 20, 180},
};

std::vector<cv::Point2f> corners_of(const cv::Mat& gray, int carried)
{
    std::vector<cv::Point2f> corners;
    cv::goodFeaturesToTrack(gray, corners, carried == 0 ? 500 : carried, 0.1, 10.0, cv::noArray(), 3,
                            false, 0.4);
    return corners;
}

void mark_colour(cv::Mat& frame, const std::vector<cv::Point2f>& corners)
{
    for (const cv::Point2f& c : corners) {
        const cv::Point p(static_cast<int>(c.x), static_cast<int>(c.y));
        frame.at<cv::Vec3b>(p) = cv::Vec3b(0, 255, 0);
        cv::circle(frame, p, 3, cv::Scalar(0, 255, 0), 1, cv::LINE_8);
    }
}

// Sum of the 3 x 3 patch: rows from row 0 near the top edge, coordinates
// clamped into the image elsewhere.
int patch_sum(const cv::Mat& gray, cv::Point2f corner)
{
    const int x = static_cast<int>(corner.x);
    const int y = static_cast<int>(corner.y);
    int sum = 0;
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) {
            const int row = corner.y - 1 <= 0 ? 0 : std::clamp(y - 1 + j, 0, gray.rows - 1);
            sum += gray.at<uchar>(row, std::clamp(x - 1 + k, 0, gray.cols - 1));
        }
    return sum;
}

expected_pair expect_pair(const cv::Mat& first, const cv::Mat& second, int carried1, int carried2)
{
    expected_pair e;
    cv::Mat ramec1 = first.clone(), ramec2 = second.clone(), gray2;
    cv::cvtColor(first, e.gray1, cv::COLOR_RGB2GRAY);
    cv::cvtColor(second, gray2, cv::COLOR_RGB2GRAY);
    const std::vector<cv::Point2f> corners1 = corners_of(e.gray1, carried1);
    for (const cv::Point2f& c : corners1)
        e.gray1.at<uchar>(static_cast<int>(c.y), static_cast<int>(c.x)) = 255;
    mark_colour(ramec1, corners1);
    cv::Mat response;
    cv::cornerHarris(e.gray1, response, 3, 3, 0.05, cv::BORDER_REPLICATE);
    cv::threshold(response, e.harris_map, 0.0001, 255.0, cv::THRESH_BINARY_INV);
    const std::vector<cv::Point2f> corners2 = corners_of(gray2, carried2);
    mark_colour(ramec2, corners2);
    int match = 0;
    for (const cv::Point2f& c1 : corners1)
        for (const cv::Point2f& c2 : corners2)
            if (std::abs(patch_sum(e.gray1, c1) - patch_sum(gray2, c2)) == 1) {
                const cv::Scalar& colour = palette[match++ % 10];
                cv::circle(ramec1, cv::Point(int(c1.x), int(c1.y)), 5, colour, 1, cv::LINE_8);
                cv::circle(ramec2, cv::Point(int(c2.x), int(c2.y)), 5, colour, 1, cv::LINE_8);
            }
    cv::hconcat(ramec1, ramec2, e.both);
    e.count1 = static_cast<int>(corners1.size());
    e.count2 = static_cast<int>(corners2.size());
    e.matches = match;
    return e;
}

captured_run run_viewer(const std::string& path, const std::vector<int>& keys = {})
{
    return run_captured(run_pelmar, path, keys);
}

// The first frame indices of the pairs shown, read off the shows: three per pair.
std::vector<std::string> pair_events(int pairs)
{
    std::vector<std::string> events = {"create videoH", "create video1", "create video4"};
    for (int p = 0; p < pairs; ++p)
        events.insert(events.end(), {"show video1", "show videoH", "show video4", "wait"});
    return events;
}

// Checks every image shown against what the given pairs of frames must give.
void expect_shows(const std::vector<cv::Mat>& frames, const std::vector<int>& first_frames,
                  const std::string& context)
{
    const auto& shows = window_double::shows();
    ASSERT_EQ(shows.size(), 3 * first_frames.size()) << context;
    int carried1 = 0, carried2 = 0;
    for (size_t p = 0; p < first_frames.size(); ++p) {
        const int f = first_frames[p];
        const expected_pair e = expect_pair(frames[f], frames[f + 1], carried1, carried2);
        carried1 = e.count1;
        carried2 = e.count2;
        const std::string where = context + ", pair of frames " + std::to_string(f) + " and " +
                                  std::to_string(f + 1);
        EXPECT_EQ(cv::norm(shows[3 * p].image, e.gray1, cv::NORM_INF), 0) << where << ", video1";
        EXPECT_EQ(cv::norm(shows[3 * p + 1].image, e.harris_map, cv::NORM_INF), 0) << where << ", videoH";
        ASSERT_EQ(shows[3 * p + 2].image.size(), e.both.size()) << where;
        EXPECT_EQ(cv::norm(shows[3 * p + 2].image, e.both, cv::NORM_INF), 0) << where << ", video4";
    }
}

struct walk_case {
    int frames;
    std::vector<int> first_frames;  // of the pairs shown
    std::string out;
};

const walk_case walk_cases[] = {
    {1, {}, "neni ramec"},          // the only frame just sizes the images
    {2, {}, ""},                    // a pair without its second frame is not shown
    {3, {1}, "neni ramec"},
    {6, {1}, ""},
    {7, {1, 5}, "neni ramec"},      // frames 3 and 4 are dropped unseen
    {9, {1, 5}, "neni ramec"},
    {11, {1, 5, 9}, "neni ramec"},
};

TEST(PairLoop, WalksTheVideoInGroupsOfFourAndShowsEachPair)
{
    for (cv::Size size : {cv::Size(64, 48), cv::Size(66, 50)}) {
        for (const walk_case& c : walk_cases) {
            temp_folder folder;
            const std::string path = folder.file("video9.mov");
            const std::vector<cv::Mat> frames = textured_frames(c.frames, size.width, size.height);
            write_video(path, frames);
            const captured_run r = run_viewer(path);
            const std::string context = std::to_string(c.frames) + " frames of " +
                                        std::to_string(size.width) + "x" + std::to_string(size.height);
            EXPECT_EQ(r.status, 0) << context;
            EXPECT_EQ(r.out, c.out) << context;
            EXPECT_EQ(r.err, "") << context;
            EXPECT_EQ(window_double::events(), pair_events(static_cast<int>(c.first_frames.size())))
                << context;
            EXPECT_EQ(window_double::window_flags(), (std::vector<int>{1, 1, 1})) << context;
            for (int delay : window_double::waits())
                EXPECT_EQ(delay, 0) << context;
            expect_shows(frames, c.first_frames, context);
        }
    }
}

struct key_case {
    std::vector<int> keys;
    int pairs;
    std::string out;
};

// A key whose low 8 bits are 27 ends the run; every other key steps on.
const key_case key_cases[] = {
    {{27}, 1, ""},
    {{27 + 256}, 1, ""},
    {{0x10001B}, 1, ""},
    {{'a'}, 2, "neni ramec"},
    {{-1}, 2, "neni ramec"},
    {{0x1B00}, 2, "neni ramec"},
    {{' ', 27}, 2, ""},
};

TEST(PairLoop, EscEndsTheRunAndOtherKeysStepOn)
{
    temp_folder folder;
    const std::string path = folder.file("video9.mov");
    write_video(path, textured_frames(7, 64, 48));
    for (const key_case& c : key_cases) {
        const captured_run r = run_viewer(path, c.keys);
        EXPECT_EQ(r.status, 0) << "first key " << c.keys[0];
        EXPECT_EQ(r.out, c.out) << "first key " << c.keys[0];
        EXPECT_EQ(window_double::events(), pair_events(c.pairs)) << "first key " << c.keys[0];
    }
}

// Frames with n grey squares on darker ground: four corners each, at least
// 10 pixels apart, none white.
cv::Mat squares_frame(int n)
{
    cv::Mat frame(120, 240, CV_8UC3, cv::Scalar(40, 40, 40));
    for (int i = 0; i < n; ++i)
        frame(cv::Rect(6 + (i % 8) * 24, 6 + (i / 8) * 24, 12, 12)).setTo(cv::Scalar(180, 180, 180));
    return frame;
}

int white_marks(const cv::Mat& gray) { return cv::countNonZero(gray == 255); }

TEST(PairLoop, EachDetectionIsBoundedByTheCountOfTheSameArrayAtThePreviousPair)
{
    // Pair 0 finds 8 corners in its first frame and 20 in its second; pair 1's
    // frames have 40 corners each, but may yield only 8 and 20. Pair 2 finds
    // none in its first frame, and pair 3's first frame is unbounded again.
    const std::vector<cv::Mat> frames = {
        squares_frame(0), squares_frame(2), squares_frame(5), squares_frame(0), squares_frame(0),
        squares_frame(10), squares_frame(10), squares_frame(0), squares_frame(0),
        squares_frame(0), squares_frame(3), squares_frame(0), squares_frame(0),
        squares_frame(10), squares_frame(10)};
    temp_folder folder;
    const std::string path = folder.file("video9.mov");
    write_video(path, frames);
    const captured_run r = run_viewer(path);
    EXPECT_EQ(r.out, "neni ramec");
    const auto& shows = window_double::shows();
    ASSERT_EQ(shows.size(), 12u);
    EXPECT_EQ(white_marks(shows[0].image), 8);
    EXPECT_EQ(white_marks(shows[3].image), 8);
    EXPECT_EQ(white_marks(shows[6].image), 0);
    EXPECT_EQ(white_marks(shows[9].image), 40);
    expect_shows(frames, {1, 5, 9, 13}, "bounded detections");
}

TEST(PairLoop, TinyFramesWork)
{
    for (cv::Size size : {cv::Size(2, 2), cv::Size(4, 2), cv::Size(2, 6)}) {
        temp_folder folder;
        const std::string path = folder.file("video9.mov");
        const std::vector<cv::Mat> frames = textured_frames(7, size.width, size.height);
        write_video(path, frames);
        const captured_run r = run_viewer(path);
        EXPECT_EQ(r.out, "neni ramec") << size;
        expect_shows(frames, {1, 5}, "tiny frames");
    }
}

TEST(PairLoop, AFileThatCannotBeReadEndsWithTheNoFrameMessageAndOneErrorLine)
{
    temp_folder folder;
    for (const std::string& path : unreadable_files(folder, ".mov")) {
        const captured_run r = run_viewer(path);
        EXPECT_EQ(r.status, 0) << path;
        EXPECT_EQ(r.out, "neni ramec") << path;
        EXPECT_EQ(r.err, "pelmar: cannot read " + path + "\n") << path;
        EXPECT_EQ(window_double::events(), pair_events(0)) << path;
    }
}

// Frames whose corners are known: on dark ground (30), a bright L filling
// the top-left quarter has one corner, at its inner point (31, 23); a bright
// square has four. An L of 254 matches another L of 254: the first frame's
// gray image carries the white mark (255) at the corner, so the two 3 x 3
// sums differ by 255 - 254 = 1.
cv::Mat corner_scene(const cv::Rect& bright, int level)
{
    cv::Mat frame(48, 64, CV_8UC3, cv::Scalar::all(30));
    frame(bright).setTo(cv::Scalar::all(level));
    return frame;
}
cv::Mat l_frame() { return corner_scene({0, 0, 32, 24}, 254); }
cv::Mat square_frame() { return corner_scene({16, 12, 24, 24}, 220); }

// Each window's status bar, right after its show, says which frames it
// shows, counted from 1 with the sizing frame as frame 1, and what was found,
// one of a kind in the singular.
TEST(PairLoop, EachStatusBarSaysWhichFramesAndWhatWasFound)
{
    struct status_case {
        std::vector<cv::Mat> frames;
        std::vector<int> first_frames;              // of the pairs, from 0
        std::vector<std::array<int, 3>> found;      // corners of each frame and matches, per pair
        std::vector<std::array<std::string, 3>> texts;  // video1, videoH, video4, per pair, " of N" where said
    } cases[] = {
        // Pair 2 is bounded by pair 1's counts: one corner of the square.
        {{square_frame(), l_frame(), square_frame(), square_frame(), square_frame(), l_frame(), l_frame()},
         {1, 5},
         {{1, 4, 0}, {1, 1, 1}},
         {{"frame 2: 1 corner", "frame 2: Harris response above 0.0001 in black",
           "frames 2 and 3@: 1 and 4 corners, 0 matched pairs"},
          {"frame 6: 1 corner", "frame 6: Harris response above 0.0001 in black",
           "frames 6 and 7@: 1 and 1 corner, 1 matched pair"}}},
        {{l_frame(), square_frame(), square_frame()},
         {1},
         {{4, 4, 0}},
         {{"frame 2: 4 corners", "frame 2: Harris response above 0.0001 in black",
           "frames 2 and 3@: 4 and 4 corners, 0 matched pairs"}}},
    };
    for (const status_case& c : cases) {
        temp_folder folder;
        const std::string path = folder.file("video9.mov");
        write_video(path, c.frames);
        const long total = static_cast<long>(cv::VideoCapture(path, cv::CAP_FFMPEG).get(cv::CAP_PROP_FRAME_COUNT));
        const std::string of_total = total > 0 ? " of " + std::to_string(total) : "";
        run_viewer(path);
        const std::string context = std::to_string(c.frames.size()) + " frames";
        expect_shows(c.frames, c.first_frames, context);
        const auto& texts = window_double::status_texts();
        ASSERT_EQ(texts.size(), 3 * c.first_frames.size()) << context;
        int carried1 = 0, carried2 = 0;
        for (size_t p = 0; p < c.first_frames.size(); ++p) {
            // The scene holds what it was made to hold.
            const int f = c.first_frames[p];
            const expected_pair e = expect_pair(c.frames[f], c.frames[f + 1], carried1, carried2);
            carried1 = e.count1;
            carried2 = e.count2;
            ASSERT_EQ((std::array<int, 3>{e.count1, e.count2, e.matches}), c.found[p]) << context << ", pair " << p;
            const char* windows[] = {"video1", "videoH", "video4"};
            for (size_t w = 0; w < 3; ++w) {
                const window_double::status_text& t = texts[3 * p + w];
                std::string expected = c.texts[p][w];
                if (const size_t at = expected.find('@'); at != std::string::npos)
                    expected.replace(at, 1, of_total);
                EXPECT_EQ(t.window, windows[w]) << context << ", pair " << p;
                EXPECT_EQ(t.text, expected) << context << ", pair " << p;
                EXPECT_EQ(t.delay, 0) << context << ", pair " << p;
                EXPECT_EQ(t.after_shows, 3 * p + w + 1) << context << ", pair " << p << ", " << t.window;
            }
        }
    }
}

TEST(PairLoop, AHighguiWithoutStatusBarsShowsTheSameAndSaysNothingOfIt)
{
    temp_folder folder;
    const std::string path = folder.file("video9.mov");
    const std::vector<cv::Mat> frames = textured_frames(7, 64, 48);
    write_video(path, frames);
    window_double::reset();
    window_double::refuse_status_bar(true);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = run_pelmar(path.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "neni ramec");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(window_double::status_texts().empty());
    EXPECT_EQ(window_double::events(), pair_events(2));
    expect_shows(frames, {1, 5}, "without status bars");
}

}  // namespace
