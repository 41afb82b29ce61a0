/*
 * Runs the viewer inside the test process on small clips written for each test, and compares the
 * window calls that window_double recorded with frames, edges and vote counts worked out by
 * reference code. A test writes a video into a temp_folder, calls run_viewer, then reads the
 * recorded events, shows, waits and status texts. That record is shared state, so it has to be
 * read before the next run or reset. The exact pixel comparisons also need write_video to store
 * frames that decode unchanged.
 */
#include <gtest/gtest.h>

#include <cctype>

#include <filesystem>
#include <fstream>

#include <malloc.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "sudrik/line_loop.h"
#include "tests/captured_run.h"
#include "tests/hough_reference.h"
#include "tests/test_video.h"
#include "tests/window_double.h"

namespace {

captured_run run_viewer(const std::string& path, const std::vector<int>& keys = {})
{
    return run_captured(run_sudrik, path, keys);
}

// Gives the expected order of window calls: both windows once, before the first frame, then two
// shows and one wait for each frame. With 0 frames only the two creations remain, as for an
// unreadable file.
std::vector<std::string> frame_events(int frames)
{
    std::vector<std::string> events = {"create video", "create video1"};
    for (int f = 0; f < frames; ++f)
        events.insert(events.end(), {"show video", "show video1", "wait"});
    return events;
}

// Frames with long straight edges, so that many cells pass 100 votes.
std::vector<cv::Mat> line_frames(int count, cv::Size size)
{
    std::vector<cv::Mat> frames = textured_frames(count, size.width, size.height, 3);
    for (int i = 0; i < count; ++i) {
        // The rectangle moves right by i and the line's right end moves down by i, so at the
        // larger sizes a frame shown twice or out of order is noticed. At 2 x 2 the rectangle's
        // height is 2 / 3 = 0 and only the line is drawn.
        cv::rectangle(frames[i], cv::Rect(size.width / 5 + i, size.height / 4, size.width / 2, size.height / 3),
                      cv::Scalar(250, 250, 250), cv::FILLED);
        cv::line(frames[i], cv::Point(0, size.height - 1), cv::Point(size.width - 1, i),
                 cv::Scalar(0, 0, 0), 3);
    }
    return frames;
}

void expect_shows(const std::vector<cv::Mat>& frames, int shown, const std::string& context)
{
    // Frame f is at index 2f and its edge image at 2f + 1. The size is asserted first because the
    // loop indexes without a bounds check; a failed ASSERT leaves this helper only, not the test
    // that called it.
    const auto& shows = window_double::shows();
    ASSERT_EQ(shows.size(), 2u * shown) << context;
    for (int f = 0; f < shown; ++f) {
        cv::Mat edges;
        const cv::Mat painted = reference_lines_frame(frames[f], &edges);
        EXPECT_EQ(shows[2 * f].window, "video");
        EXPECT_EQ(cv::norm(shows[2 * f].image, painted, cv::NORM_INF), 0) << context << ", frame " << f;
        EXPECT_EQ(cv::norm(shows[2 * f + 1].image, edges, cv::NORM_INF), 0) << context << ", edges of frame " << f;
    }
}

TEST(FrameLoop, ShowsEveryFrameWithItsLinesAndItsEdges)
{
    for (cv::Size size : {cv::Size(320, 240), cv::Size(642, 120), cv::Size(960, 540), cv::Size(2, 2)}) {
        temp_folder folder;
        const std::string path = folder.file("video1.MP4");
        const std::vector<cv::Mat> frames = line_frames(3, size);
        write_video(path, frames);
        const captured_run r = run_viewer(path);
        const std::string context = std::to_string(size.width) + "x" + std::to_string(size.height);
        EXPECT_EQ(r.status, 0) << context;
        EXPECT_EQ(r.out, "") << context;
        EXPECT_EQ(r.err, "") << context;
        EXPECT_EQ(window_double::events(), frame_events(3)) << context;
        EXPECT_EQ(window_double::window_flags(), (std::vector<int>{1, 1})) << context;
        for (int delay : window_double::waits())
            EXPECT_EQ(delay, 0) << context;
        expect_shows(frames, 3, context);
    }
}

TEST(FrameLoop, TheScenesHaveLinesAndAFlatFrameIsShownUnchanged)
{
    const std::vector<cv::Mat> lined = line_frames(1, cv::Size(320, 240));
    EXPECT_GT(cv::norm(reference_lines_frame(lined[0]), lined[0], cv::NORM_INF), 0)
        << "the test scenes must give lines, or the loop test shows nothing";

    temp_folder folder;
    const std::string path = folder.file("video1.MP4");
    const std::vector<cv::Mat> flat(2, cv::Mat(120, 160, CV_8UC3, cv::Scalar(30, 90, 150)));
    write_video(path, flat);
    run_viewer(path);
    ASSERT_EQ(window_double::shows().size(), 4u);
    EXPECT_EQ(cv::norm(window_double::shows()[0].image, flat[0], cv::NORM_INF), 0);
    EXPECT_EQ(cv::countNonZero(window_double::shows()[1].image), 0);
}

// frames_shown includes the frame on which the ending key arrives. 27 + 256 = 0x11B and 0x10001B
// both have the low byte 0x1B = 27; -1 has 255 and 0x1B00 has 0, so those step on. When the keys
// are used up, the run goes on to the clip's fourth and last frame.
struct key_case {
    std::vector<int> keys;
    int frames_shown;
};

// A key whose low 8 bits are 27 ends the run after the frame on screen.
const key_case key_cases[] = {
    {{27}, 1}, {{27 + 256}, 1}, {{' ', 0x10001B}, 2}, {{'a', -1, 0x1B00}, 4}, {{}, 4},
};

TEST(FrameLoop, EscEndsTheRunAndOtherKeysStepOn)
{
    temp_folder folder;
    const std::string path = folder.file("video1.MP4");
    write_video(path, line_frames(4, cv::Size(64, 48)));
    for (const key_case& c : key_cases) {
        const captured_run r = run_viewer(path, c.keys);
        const std::string context = c.keys.empty() ? "no keys" : "first key " + std::to_string(c.keys[0]);
        EXPECT_EQ(r.status, 0) << context;
        EXPECT_EQ(r.out, "") << context;
        EXPECT_EQ(window_double::events(), frame_events(c.frames_shown)) << context;
    }
}

TEST(FrameLoop, AFileThatCannotBeReadEndsSilentlyButForOneErrorLine)
{
    temp_folder folder;
    for (const std::string& path : unreadable_files(folder, ".MP4")) {
        const captured_run r = run_viewer(path);
        EXPECT_EQ(r.status, 0) << path;
        EXPECT_EQ(r.out, "") << path;
        EXPECT_EQ(r.err, "sudrik: cannot read " + path + "\n") << path;
        EXPECT_EQ(window_double::events(), frame_events(0)) << path;
    }
}

// atol stops at the first comma, so "frame 1 of 3: 1,234 lines" gives 1. That is enough to compare
// with 0, but count_in is needed for the count itself.
long lines_in(const std::string& text) { return std::atol(text.substr(text.find(": ") + 2).c_str()); }

size_t heap_in_use() { return mallinfo2().uordblks; }

TEST(FrameLoop, HeapInUseDoesNotGrowFromRunToRun)
{
    // The first run warms what lives for the process (the decoder's and the
    // vote count's buffers); a second run of 40 passes must leave the heap as
    // it found it, but for the few kilobytes the threading libraries keep of
    // each thread a run starts (and a run starts a handful). A leaked gray or
    // edge image, 19 KB a pass, would be 760 KB.
    temp_folder folder;
    const std::string path = folder.file("long.MP4");
    write_video(path, line_frames(40, cv::Size(160, 120)));
    run_viewer(path);
    // The record is dropped before each measurement, so that the images window_double holds are
    // not counted as heap the viewer kept.
    window_double::reset();
    const size_t after_first = heap_in_use();
    run_viewer(path);
    window_double::reset();
    const size_t after_second = heap_in_use();
    // The allowance is 262,144 bytes: room for what the threads leave, yet only about a third of
    // what one leaked image a pass would add.
    EXPECT_LT(after_second, after_first + 256 * 1024) << after_first << " then " << after_second;
}

// The count a status text gives after "frame N of T: ", read back: digits in
// groups of three from the right, separated by commas, then the words; -1
// where the text has another form.
long count_in(const std::string& text, const std::string& where, const std::string& words)
{
    // The 2 is the space before the words and at least one digit. Checking the length first keeps
    // the unsigned subtractions below from wrapping round.
    if (text.rfind(where, 0) != 0 || text.size() < where.size() + words.size() + 2)
        return -1;
    const std::string number = text.substr(where.size(), text.size() - where.size() - words.size() - 1);
    if (text.compare(text.size() - words.size() - 1, std::string::npos, " " + words) != 0 || number.empty())
        return -1;
    std::string digits;
    for (size_t i = 0; i < number.size(); ++i) {
        // number.size() - i counts characters from the right end, and a comma belongs wherever
        // that is a multiple of 4. In "1,234" this is i = 1, as 5 - 1 = 4; "1234" is refused at i
        // = 0, where a comma would have to stand.
        const bool comma_here = (number.size() - i) % 4 == 0;
        if (comma_here != (number[i] == ',') || (!comma_here && !std::isdigit(static_cast<unsigned char>(number[i]))))
            return -1;
        if (!comma_here)
            digits += number[i];
    }
    return digits.size() > 1 && digits[0] == '0' ? -1 : std::stol(digits);
}

// After each show its window's status bar says which frame of how many, and
// how many lines or edge pixels it holds, counted independently here.
TEST(FrameLoop, EachStatusBarSaysWhichFrameAndWhatWasFound)
{
    temp_folder folder;
    const std::string path = folder.file("video1.MP4");
    const std::vector<cv::Mat> frames = line_frames(3, cv::Size(320, 240));
    write_video(path, frames);
    // A container may not tell its frame count; a total of 0 or less leaves the " of N" part out
    // of the expected text.
    const long total = static_cast<long>(cv::VideoCapture(path, cv::CAP_FFMPEG).get(cv::CAP_PROP_FRAME_COUNT));
    const std::string of_total = total > 0 ? " of " + std::to_string(total) : "";
    run_viewer(path);
    const auto& texts = window_double::status_texts();
    ASSERT_EQ(texts.size(), 6u);
    for (int f = 0; f < 3; ++f) {
        cv::Mat edges;
        reference_lines_frame(frames[f], &edges);
        image_ptr aligned = ipl_copy(edges);
        const std::vector<int> votes = reference_votes(aligned.get());
        const long lines = std::count_if(votes.begin(), votes.end(), [](int v) { return v > 100; });
        const std::string where = "frame " + std::to_string(f + 1) + of_total + ": ";
        const long edge_pixels = cv::countNonZero(edges);
        ASSERT_GT(lines, 1) << "the scene's frames have many lines";
        // A count above 999 puts a comma into the text, so the digit grouping is really tested.
        ASSERT_GT(edge_pixels, 999) << "and edge pixels by the thousand";
        EXPECT_EQ(texts[2 * f].window, "video");
        EXPECT_EQ(count_in(texts[2 * f].text, where, "lines"), lines) << texts[2 * f].text;
        // Each text has to come after its own window's show and before the next one: for the
        // second frame, after 3 and 4 shows.
        EXPECT_EQ(texts[2 * f].after_shows, size_t(2 * f + 1));
        EXPECT_EQ(texts[2 * f + 1].window, "video1");
        EXPECT_EQ(count_in(texts[2 * f + 1].text, where, "edge pixels"), edge_pixels) << texts[2 * f + 1].text;
        EXPECT_EQ(texts[2 * f + 1].after_shows, size_t(2 * f + 2));
    }
    EXPECT_GT(lines_in(texts[0].text), 0) << "the scene must give lines";
}

}  // namespace
