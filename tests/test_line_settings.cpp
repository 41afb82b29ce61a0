/*
 * Checks the line finder's settings as text, as a struct and as they act on a running pipeline.
 * Table rows drive the text checks and the pipeline runs, so a new case is usually one new row.
 * The longest test writes a small video, opens a pipeline on it, pulls steps until none is left
 * and closes it. Each stage of a step, from edges through votes and lines to the painted frame, is
 * compared exactly with a result worked out beside it.
 */
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "sudrik/line_pipeline.h"
#include "sudrik/hough_acc.h"
#include "tests/hough_reference.h"
#include "tests/test_video.h"

namespace {

struct setting_case {
    const char* name;
    const char* value;
    setting_result::outcome outcome;
    const char* line;  // the error line, where there is one
};

// Text that cannot be read as the setting's kind is wrong_type, such as "ten" for a number or "0"
// for a true/false. A number that is read but not allowed is bad_value, which covers inf, 181
// angles and 99.5 votes. A whole number may be written with a decimal point, as 5.0 for the
// aperture.
const setting_case setting_cases[] = {
    {"canny_low", "-1", setting_result::bad_value, "canny_low must be a finite number of at least 0 (got -1)"},
    {"canny_high", "inf", setting_result::bad_value, "canny_high must be a finite number of at least 0 (got inf)"},
    {"canny_high", "150", setting_result::set, ""},
    {"canny_high", "1e12", setting_result::set, ""},
    {"canny_low", "ten", setting_result::wrong_type, "canny_low must be a finite number of at least 0 (got ten)"},
    {"canny_aperture", "1", setting_result::bad_value, "canny_aperture must be one of 3, 5, 7 (got 1)"},
    {"canny_aperture", "4", setting_result::bad_value, "canny_aperture must be one of 3, 5, 7 (got 4)"},
    {"canny_aperture", "5.0", setting_result::set, ""},
    {"l2_gradient", "0", setting_result::wrong_type, "l2_gradient must be true or false (got 0)"},
    {"l2_gradient", "true", setting_result::set, ""},
    {"vote_threshold", "-1", setting_result::bad_value,
     "vote_threshold must be a whole number from 0 to 2147483647 (got -1)"},
    {"vote_threshold", "99.5", setting_result::bad_value,
     "vote_threshold must be a whole number from 0 to 2147483647 (got 99.5)"},
    {"vote_threshold", "0", setting_result::set, ""},
    {"angles", "0", setting_result::bad_value, "angles must be a whole number from 1 to 180 (got 0)"},
    {"angles", "181", setting_result::bad_value, "angles must be a whole number from 1 to 180 (got 181)"},
    {"angles", "180", setting_result::set, ""},
    {"distances", "0", setting_result::bad_value, "distances must be a whole number from 1 to 10000 (got 0)"},
    {"distances", "10001", setting_result::bad_value, "distances must be a whole number from 1 to 10000 (got 10001)"},
    {"distances", "1101.5", setting_result::bad_value,
     "distances must be a whole number from 1 to 10000 (got 1101.5)"},
    {"distances", "1", setting_result::set, ""},
    {"distances", "10000", setting_result::set, ""},
    {"canny", "3", setting_result::unknown_name,
     "unknown setting canny (the settings are canny_low, canny_high, canny_aperture, l2_gradient, vote_threshold, "
     "angles, distances)"},
};

TEST(FrameSettings, EachValueIsTakenOrRefusedWithItsLine)
{
    for (const setting_case& c : setting_cases) {
        // Fresh settings for each row, so that an accepted value cannot be counted again in the
        // next one.
        line_settings s;
        const setting_result r = set_line_setting(s, c.name, c.value);
        const std::string context = std::string(c.name) + "=" + c.value;
        EXPECT_EQ(r.result, c.outcome) << context;
        EXPECT_EQ(r.error, c.line) << context;
        // A refused value must leave every setting at its default. An accepted row has to use a
        // value other than the default, as canny_high=200 would change nothing and give 0 where 1
        // is expected.
        EXPECT_EQ(changed_line_settings(s).size(), r ? 1u : 0u) << context;
    }
}

TEST(FrameSettings, TheJsonObjectHoldsEveryValueUnderItsName)
{
    // Pins the names, their order and the defaults together; a changed default has to be changed
    // here too.
    EXPECT_EQ(line_settings_json(line_settings{}),
              "{\"canny_low\": 10, \"canny_high\": 200, \"canny_aperture\": 3, \"l2_gradient\": false, "
              "\"vote_threshold\": 100, \"angles\": 135, \"distances\": 800}");
    line_settings s;
    s.canny_high = 150.5;
    EXPECT_EQ(changed_line_settings(s), std::vector<std::string>{"canny_high"});
    // Written straight into the struct, the value never passes set_line_setting, so the check of
    // the whole struct has to find it, with the same words as for the text "0".
    s.angles = 0;
    EXPECT_EQ(line_settings_problem(s), "angles must be a whole number from 1 to 180 (got 0)");
    // The refusal is expected as an invalid argument even though the path names no video.
    EXPECT_THROW(open_line_pipeline("no such video", nullptr, s), std::invalid_argument);
}

struct step_case {
    const char* what;
    line_settings settings;
};

// Starts from the defaults, so a row names just the fields it changes. The parameter is a plain
// function pointer, so the lambdas in the table cannot capture anything.
line_settings with(void (*change)(line_settings&))
{
    line_settings s;
    change(s);
    return s;
}

// Canny takes the smaller threshold as the low one, so the swapped pair 300 and 40 is still valid
// input. Aperture 7 needs thresholds in the thousands because a larger Sobel kernel gives larger
// gradients.
const step_case step_cases[] = {
    {"lower thresholds", with([](line_settings& s) { s.canny_low = 2.5, s.canny_high = 60; })},
    {"thresholds swapped", with([](line_settings& s) { s.canny_low = 300, s.canny_high = 40; })},
    {"aperture 5, L2", with([](line_settings& s) { s.canny_aperture = 5, s.l2_gradient = true, s.canny_high = 900; })},
    {"aperture 7", with([](line_settings& s) { s.canny_aperture = 7, s.canny_low = 2000, s.canny_high = 9000; })},
    {"L2", with([](line_settings& s) { s.l2_gradient = true; })},
    {"every cell with a vote", with([](line_settings& s) { s.vote_threshold = 0; })},
    {"a higher vote threshold", with([](line_settings& s) { s.vote_threshold = 140; })},
    {"180 angles", with([](line_settings& s) { s.angles = 180, s.vote_threshold = 60; })},
    {"one angle", with([](line_settings& s) { s.angles = 1; })},
    {"137 angles", with([](line_settings& s) { s.angles = 137; })},
    // The frames' farthest pixel lies 215 px from the corner: tables that
    // drop some of their votes, hold them just, and are far wider.
    {"one distance", with([](line_settings& s) { s.distances = 1, s.vote_threshold = 0; })},
    {"100 distances", with([](line_settings& s) { s.distances = 100, s.vote_threshold = 20; })},
    {"216 distances, 180 angles", with([](line_settings& s) { s.distances = 216, s.angles = 180; })},
    {"the widest table", with([](line_settings& s) { s.distances = most_distances, s.vote_threshold = 60; })},
};

// Every frame of a short video, worked by the pipeline with each case's
// settings, against OpenCV's own Canny with them, a plain vote count of that
// many angles, and the cells above the threshold.
TEST(FrameSettings, EachStepIsWhatOpenCVAndThePlainCountFindWithTheSettings)
{
    temp_folder folder;
    const std::string video = folder.file("lines.mkv");
    // The frames are kept in memory as the source of the expected images. Since the comparisons
    // allow no difference at all, the video has to give back exactly these pixels.
    const std::vector<cv::Mat> frames = lined_frames(3, 180, 120);
    write_video(video, frames);
    for (const step_case& c : step_cases) {
        const line_settings& s = c.settings;
        line_pipeline* p = open_line_pipeline(video.c_str(), nullptr, s);
        // Asked for before the first step, because the votes of frame 0 are compared too.
        keep_vote_table(p, true);
        line_step step;
        int worked = 0;
        while (work_next_line_step(p, step)) {
            const std::string where = std::string(c.what) + ", frame " + std::to_string(step.frame_index);
            cv::Mat gray, edges;
            // The first channel is weighted as red and the third as blue. With the channels taken
            // the other way round the grays would differ, and so could the edges.
            cv::cvtColor(frames[step.frame_index], gray, cv::COLOR_RGB2GRAY);
            cv::Canny(gray, edges, s.canny_low, s.canny_high, s.canny_aperture, s.l2_gradient);
            // NORM_INF is the largest difference of any pixel, so 0 means the two images are
            // identical.
            EXPECT_EQ(cv::norm(pixels_of(step.edges.get()), edges, cv::NORM_INF), 0) << where << ", edges";
            // Counted from the pipeline's own edges rather than OpenCV's, so an error in the edges
            // is not reported a second time as an error in the votes.
            const std::vector<int> table = reference_votes(step.edges.get(), s.angles, s.distances);
            // Cell (a, d) lies at a * distances + d, so the first angles * distances cells are the
            // rows in use: 137 angles of 800 distances make 109600.
            const std::vector<int> rows(table.begin(), table.begin() + s.angles * s.distances);
            EXPECT_EQ(step.votes, rows) << where << ", votes";
            EXPECT_EQ(step.distances, s.distances) << where;
            std::vector<std::array<int, 3>> expected, found;
            // Runs over hough_rows, not s.angles, so the reference table must have that many rows.
            // A row without votes adds nothing, as the comparison is strict: 0 is not above a
            // threshold of 0, and at 140 a cell needs 141 votes.
            for (int a = 0; a < hough_rows; ++a)
                for (int d = 0; d < s.distances; ++d)
                    if (table[a * s.distances + d] > s.vote_threshold)
                        expected.push_back({a, d, table[a * s.distances + d]});
            for (const hough_peak& peak : step.peaks)
                found.push_back({peak.angle, peak.distance, peak.votes});
            // Vectors compare in order too, so the peaks must come angle by angle, and by rising
            // distance within an angle.
            EXPECT_EQ(found, expected) << where << ", lines";
            // Copying a cv::Mat shares its pixels. Without the clone the lines would be painted
            // into the source frames and spoil every later case.
            cv::Mat painted = frames[step.frame_index].clone();
            for (const auto& [a, d, votes] : expected)
                reference_line(painted, static_cast<unsigned>(d), static_cast<unsigned>(a));
            EXPECT_EQ(cv::norm(pixels_of(step.frame.get()), painted, cv::NORM_INF), 0) << where << ", painted";
            ++worked;
        }
        // A pipeline that gave no steps would skip every check in the loop; the count makes that
        // fail.
        EXPECT_EQ(worked, 3) << c.what;
        close_line_pipeline(p);
    }
}

// Canny takes its thresholds to whole numbers, which a threshold beyond an
// int has none of: one that large finds no edge, as any above every
// gradient does.
TEST(FrameSettings, AThresholdBeyondAnyGradientFindsNoEdge)
{
    temp_folder folder;
    const std::string video = folder.file("lines.mkv");
    write_video(video, lined_frames(1, 180, 120));
    // The first value still fits an int, whose largest value is 2147483647; the other two do not.
    for (double threshold : {1e6, 1e10, 1e300})
        for (bool l2 : {false, true}) {
            line_settings s;
            s.canny_low = s.canny_high = threshold;
            s.l2_gradient = l2;
            line_pipeline* p = open_line_pipeline(video.c_str(), nullptr, s);
            line_step step;
            // Asserted, because without a worked step the edge count below would say nothing about
            // the threshold.
            ASSERT_TRUE(work_next_line_step(p, step));
            EXPECT_EQ(step.edge_pixels, 0) << "threshold " << threshold << (l2 ? ", L2" : "");
            close_line_pipeline(p);
        }
}

}  // namespace
