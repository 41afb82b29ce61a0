/*
 * Checks the settings of the pair pipeline from text to effect. The first tests set values by name
 * and compare the outcome, the error line, the list of changed settings and the JSON text. The
 * last one runs the pipeline over a short generated video once per group of settings and works out
 * the same corners, Harris map and matches with OpenCV calls and a simple matcher. Both sides must
 * agree exactly, so the helpers here have to follow the pipeline's order of steps, its white
 * corner marks and the corner counts carried from pair to pair.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "pelmar/pair_pipeline.h"
#include "tests/test_video.h"

namespace {

struct setting_case {
    const char* name;
    const char* value;
    setting_result::outcome outcome;
    // Empty for an accepted value, which must leave no error text.
    const char* line;  // the error line, where there is one
};

// The outcome separates text of the wrong kind (wrong_type) from a value of the right kind but out
// of range (bad_value): "five" is the first, 2.5 for a whole number the second. 5.0 and 1e5 pass
// as whole numbers. The tolerance is checked here against the largest patch, 15: 255 x 15^2 =
// 57375, so 57376 is the first value refused whatever the patch size. Accepted values must differ
// from the defaults, or the list of changed settings would be empty.
const setting_case setting_cases[] = {
    {"quality_level", "0", setting_result::bad_value, "quality_level must be a number above 0, up to 1 (got 0)"},
    {"quality_level", "1.5", setting_result::bad_value, "quality_level must be a number above 0, up to 1 (got 1.5)"},
    {"quality_level", "1", setting_result::set, ""},
    {"min_distance", "-1", setting_result::bad_value, "min_distance must be a finite number of at least 0 (got -1)"},
    {"min_distance", "inf", setting_result::bad_value, "min_distance must be a finite number of at least 0 (got inf)"},
    {"min_distance", "nan", setting_result::bad_value, "min_distance must be a finite number of at least 0 (got nan)"},
    {"min_distance", "1e400", setting_result::bad_value,
     "min_distance must be a finite number of at least 0 (got 1e400)"},
    {"min_distance", "0", setting_result::set, ""},
    {"block_size", "0", setting_result::bad_value, "block_size must be a whole number from 1 to 31 (got 0)"},
    {"block_size", "32", setting_result::bad_value, "block_size must be a whole number from 1 to 31 (got 32)"},
    {"block_size", "2.5", setting_result::bad_value, "block_size must be a whole number from 1 to 31 (got 2.5)"},
    {"block_size", "5.0", setting_result::set, ""},
    {"block_size", "five", setting_result::wrong_type, "block_size must be a whole number from 1 to 31 (got five)"},
    {"block_size", "true", setting_result::wrong_type, "block_size must be a whole number from 1 to 31 (got true)"},
    {"use_harris", "1", setting_result::wrong_type, "use_harris must be true or false (got 1)"},
    {"use_harris", "True", setting_result::wrong_type, "use_harris must be true or false (got True)"},
    {"use_harris", "true", setting_result::set, ""},
    {"detector_k", "-0.1", setting_result::bad_value, "detector_k must be a number from 0 to 1 (got -0.1)"},
    {"detector_k", "1.01", setting_result::bad_value, "detector_k must be a number from 0 to 1 (got 1.01)"},
    {"max_corners", "0", setting_result::bad_value, "max_corners must be a whole number from 1 to 100000 (got 0)"},
    {"max_corners", "100001", setting_result::bad_value,
     "max_corners must be a whole number from 1 to 100000 (got 100001)"},
    {"max_corners", "1e5", setting_result::set, ""},
    {"carry_bound", "no", setting_result::wrong_type, "carry_bound must be true or false (got no)"},
    {"harris_block_size", "40", setting_result::bad_value,
     "harris_block_size must be a whole number from 1 to 31 (got 40)"},
    {"harris_aperture", "2", setting_result::bad_value, "harris_aperture must be one of 1, 3, 5, 7 (got 2)"},
    {"harris_aperture", "9", setting_result::bad_value, "harris_aperture must be one of 1, 3, 5, 7 (got 9)"},
    {"harris_aperture", "1", setting_result::set, ""},
    {"harris_k", "2", setting_result::bad_value, "harris_k must be a number from 0 to 1 (got 2)"},
    {"harris_threshold", "-inf", setting_result::bad_value, "harris_threshold must be a finite number (got -inf)"},
    {"harris_threshold", "-3.5", setting_result::set, ""},
    {"harris_threshold", "", setting_result::wrong_type, "harris_threshold must be a finite number (got )"},
    {"patch_size", "16", setting_result::bad_value, "patch_size must be a whole number from 1 to 15 (got 16)"},
    {"match_tolerance", "0", setting_result::bad_value,
     "match_tolerance must be a whole number from 1 to 255 x patch_size^2 (got 0)"},
    {"match_tolerance", "57376", setting_result::bad_value,
     "match_tolerance must be a whole number from 1 to 255 x patch_size^2 (got 57376)"},
    {"quality", "0.2", setting_result::unknown_name,
     "unknown setting quality (the settings are quality_level, min_distance, block_size, use_harris, detector_k, "
     "max_corners, carry_bound, harris_block_size, harris_aperture, harris_k, harris_threshold, patch_size, "
     "match_tolerance)"},
};

TEST(PairSettings, EachValueIsTakenOrRefusedWithItsLine)
{
    for (const setting_case& c : setting_cases) {
        // Fresh defaults for each row, so the list of changed settings can name this row's setting
        // alone.
        pair_settings s;
        const setting_result r = set_pair_setting(s, c.name, c.value);
        const std::string context = std::string(c.name) + "=" + c.value;
        EXPECT_EQ(r.result, c.outcome) << context;
        EXPECT_EQ(r.error, c.line) << context;
        if (r)
            EXPECT_EQ(changed_pair_settings(s), std::vector<std::string>{c.name}) << context;
        else
            EXPECT_TRUE(changed_pair_settings(s).empty()) << context << ": a refused value is not set";
    }
}

TEST(PairSettings, NumbersAndFlagsAreTakenAsTheirOwnKinds)
{
    pair_settings s;
    // A whole value given as a double is stored as an int; 20.5 below is refused with the same
    // line that text input gets.
    EXPECT_TRUE(set_setting_number(pair_setting_table, s, "max_corners", 2000.0));
    EXPECT_EQ(s.max_corners, 2000);
    EXPECT_EQ(set_setting_number(pair_setting_table, s, "max_corners", 20.5).error,
              "max_corners must be a whole number from 1 to 100000 (got 20.5)");
    // There is no conversion between the kinds: 1.0 is not taken for true, nor true for 1.
    EXPECT_EQ(set_setting_number(pair_setting_table, s, "carry_bound", 1.0).result, setting_result::wrong_type);
    EXPECT_EQ(set_setting_flag(pair_setting_table, s, "patch_size", true).result, setting_result::wrong_type);
    EXPECT_TRUE(set_setting_flag(pair_setting_table, s, "carry_bound", false));
    EXPECT_FALSE(s.carry_bound);
}

// The tolerance's bound moves with the patch size, whichever is set first.
TEST(PairSettings, TheToleranceIsCheckedAgainstThePatchSize)
{
    pair_settings s;
    // Accepted although the patch size is still 3, because setting one value checks it against the
    // widest bound, 57375. The check of the whole set then uses the actual patch: 255 x 3^2 =
    // 2295, below 3000.
    ASSERT_TRUE(set_pair_setting(s, "match_tolerance", "3000"));
    EXPECT_EQ(pair_settings_problem(s),
              "match_tolerance must be a whole number from 1 to 255 x patch_size^2 (2295 here) (got 3000)");
    // The settings must be reported as std::invalid_argument even though the path names no video.
    EXPECT_THROW(open_pair_pipeline("no such video", s), std::invalid_argument);
    // With a patch of 4 the bound is 255 x 4^2 = 4080, so the same 3000 now fits.
    ASSERT_TRUE(set_pair_setting(s, "patch_size", "4"));
    EXPECT_EQ(pair_settings_problem(s), "");
    // A direct assignment bypasses the check made on setting, so the check of the whole set has to
    // look at the single ranges too.
    s.block_size = 0;  // filled in directly
    EXPECT_EQ(pair_settings_problem(s), "block_size must be a whole number from 1 to 31 (got 0)");
}

TEST(PairSettings, TheJsonObjectHoldsEveryValueUnderItsName)
{
    // The text is compared whole, so the order of the names, the spacing and the short form of the
    // numbers (10, not 10.0) are all fixed by this test.
    EXPECT_EQ(pair_settings_json(pair_settings{}),
              "{\"quality_level\": 0.1, \"min_distance\": 10, \"block_size\": 3, \"use_harris\": false, "
              "\"detector_k\": 0.4, \"max_corners\": 500, \"carry_bound\": true, \"harris_block_size\": 3, "
              "\"harris_aperture\": 3, \"harris_k\": 0.05, \"harris_threshold\": 0.0001, \"patch_size\": 3, "
              "\"match_tolerance\": 2}");
    pair_settings s;
    s.harris_threshold = 1e-7;
    s.use_harris = true;
    const std::string json = pair_settings_json(s);
    EXPECT_NE(json.find("\"harris_threshold\": 1e-07"), std::string::npos) << json;
    // The names come in the order of the settings table, not of assignment: harris_threshold was
    // set first and is listed second. Fields assigned directly count as changed as well.
    EXPECT_EQ(changed_pair_settings(s), (std::vector<std::string>{"use_harris", "harris_threshold"}));
}

// What a pair must give with the settings, worked out with OpenCV's own
// calls and a plain patch-sum matcher.
cv::Mat gray_of(const cv::Mat& frame)
{
    cv::Mat gray;
    // The conversion code matters for exact results: RGB2GRAY gives the first channel the weight
    // 0.299 and the third 0.114, and BGR2GRAY would swap them.
    cv::cvtColor(frame, gray, cv::COLOR_RGB2GRAY);
    return gray;
}

std::vector<cv::Point2f> expected_corners(const cv::Mat& gray, const pair_settings& s, int bound)
{
    std::vector<cv::Point2f> corners;
    // OpenCV returns the strongest corners first, so a bound keeps the best ones and a change of
    // bound cuts the end of the list. The 3 is the gradient aperture, for which there is no
    // setting.
    cv::goodFeaturesToTrack(gray, corners, bound, s.quality_level, s.min_distance, cv::noArray(), s.block_size,
                            3, s.use_harris, s.detector_k);
    return corners;
}

// Rows from trunc(y) - (size - 2), all of them row 0 where y - size / 2 <= 0;
// columns from trunc(x) - (size - 2); outside the image the nearest edge.
int patch_sum(const cv::Mat& gray, cv::Point2f c, int size)
{
    int sum = 0;
    for (int j = 0; j < size; ++j)
        for (int k = 0; k < size; ++k) {
            // For size 3 and y = 10 the rows are 9, 10 and 11; for size 5 they are 7 to 11, so
            // larger patches reach further up than down. Size 1 reads row 11, one below the
            // corner. The test for the top edge uses the whole-number half: with size 5, y = 2
            // gives row 0 five times, while y = 3 gives rows 0 to 4.
            const int row = c.y - size / 2 <= 0 ? 0 : std::clamp(int(c.y) - (size - 2) + j, 0, gray.rows - 1);
            // Columns have no such rule for the left edge and are just clamped: for size 3 and x =
            // 0 they are 0, 0 and 1.
            sum += gray.at<uchar>(row, std::clamp(int(c.x) - (size - 2) + k, 0, gray.cols - 1));
        }
    return sum;
}

struct step_case {
    const char* what;
    pair_settings settings;
};

// Takes a plain function pointer, so the lambdas in the table must not capture anything. It lets a
// row state just what differs from the defaults.
pair_settings with(void (*change)(pair_settings&))
{
    pair_settings s;
    change(s);
    return s;
}

// The rows move one step of the pipeline at a time, so a failure points to the detector, the
// carried bound, the Harris map or the matcher. Inside the lambdas the comma operator joins
// several assignments into one expression.
const step_case step_cases[] = {
    {"lower quality, closer corners", with([](pair_settings& s) { s.quality_level = 0.02, s.min_distance = 4.5; })},
    {"no distance test, a larger bound",
     with([](pair_settings& s) { s.min_distance = 0.5, s.max_corners = 3000, s.quality_level = 0.05; })},
    {"wider corners", with([](pair_settings& s) { s.min_distance = 23.6; })},
    {"Harris's measure, block 5", with([](pair_settings& s) { s.use_harris = true, s.block_size = 5, s.detector_k = 0.06; })},
    {"block 1", with([](pair_settings& s) { s.block_size = 1; })},
    {"a small carried bound", with([](pair_settings& s) { s.max_corners = 40; })},
    {"a small bound, not carried", with([](pair_settings& s) { s.max_corners = 40, s.carry_bound = false; })},
    {"not carried", with([](pair_settings& s) { s.carry_bound = false; })},
    {"Harris map 5, 5, k 0.1",
     with([](pair_settings& s) { s.harris_block_size = 5, s.harris_aperture = 5, s.harris_k = 0.1, s.harris_threshold = 1e-5; })},
    {"Harris map 2, 1", with([](pair_settings& s) { s.harris_block_size = 2, s.harris_aperture = 1, s.harris_threshold = -1e-4; })},
    {"Harris map 31, 7", with([](pair_settings& s) { s.harris_block_size = 31, s.harris_aperture = 7, s.harris_threshold = 1e3; })},
    {"Harris map k 0.2", with([](pair_settings& s) { s.harris_k = 0.2; })},
    {"patch 5, tolerance 40", with([](pair_settings& s) { s.patch_size = 5, s.match_tolerance = 40; })},
    {"patch 1, tolerance 3", with([](pair_settings& s) { s.patch_size = 1, s.match_tolerance = 3; })},
    {"patch 15, tolerance 600", with([](pair_settings& s) { s.patch_size = 15, s.match_tolerance = 600; })},
};

// Every pair of a short video, worked by the pipeline with each case's
// settings, against what OpenCV's own detector, its Harris response and the
// plain matcher find with them.
TEST(PairSettings, EachStepIsWhatOpenCVFindsWithTheSettings)
{
    temp_folder folder;
    const std::string video = folder.file("pairs.mkv");
    // Eleven frames give three pairs, at frames 1 and 2, 5 and 6, and 9 and 10, counted from 0.
    // More than one pair is needed for the carried bound to have an effect.
    const std::vector<cv::Mat> frames = textured_frames(11, 198, 142, 4);
    write_video(video, frames);
    for (const step_case& c : step_cases) {
        const pair_settings& s = c.settings;
        // Opened again for each case, so the pipeline's carried counts start afresh together with
        // carried1 and carried2 below.
        pair_pipeline* p = open_pair_pipeline(video.c_str(), s);
        pair_step step;
        int carried1 = 0, carried2 = 0, pairs = 0;
        while (work_next_pair(p, step)) {
            const std::string where = std::string(c.what) + ", pair " + std::to_string(pairs++);
            cv::Mat gray1 = gray_of(frames[step.first_frame]);
            const cv::Mat gray2 = gray_of(frames[step.first_frame + 1]);
            // The first and second frames carry separate counts. With max_corners 40 and 25
            // corners found, the next pair may yield at most 25; a count of 0 puts the bound back
            // to 40. Without carry_bound it stays at max_corners.
            const int bound1 = s.carry_bound && carried1 > 0 ? carried1 : s.max_corners;
            const int bound2 = s.carry_bound && carried2 > 0 ? carried2 : s.max_corners;
            const std::vector<cv::Point2f> corners1 = expected_corners(gray1, s, bound1);
            const std::vector<cv::Point2f> corners2 = expected_corners(gray2, s, bound2);
            // Stored after both bounds were worked out, since these counts are meant for the next
            // pair; they also serve as this pair's counts below.
            carried1 = static_cast<int>(corners1.size());
            carried2 = static_cast<int>(corners2.size());
            // These must stop the test on a difference, because the loops below index the expected
            // corners by the pipeline's counts.
            ASSERT_EQ(step.pocet_rohu, carried1) << where;
            ASSERT_EQ(step.pocet_rohu_1, carried2) << where;
            // Positions are compared exactly and in order. The order matters later, as matches are
            // given as corner indices.
            for (int i = 0; i < step.pocet_rohu; ++i)
                ASSERT_EQ(cv::Point2f(step.corners1[i].x, step.corners1[i].y), corners1[i]) << where << ", corner " << i;
            for (int i = 0; i < step.pocet_rohu_1; ++i)
                ASSERT_EQ(cv::Point2f(step.corners2[i].x, step.corners2[i].y), corners2[i]) << where << ", corner " << i;

            // The Harris map and the matcher read the first gray image with
            // its corners marked white.
            for (const cv::Point2f& c1 : corners1)
                gray1.at<uchar>(int(c1.y), int(c1.x)) = 255;
            cv::Mat response, map;
            // The border mode is given because OpenCV's default reflects the edge pixels instead
            // of repeating them, which would change the response along the border.
            cv::cornerHarris(gray1, response, s.harris_block_size, s.harris_aperture, s.harris_k, cv::BORDER_REPLICATE);
            // Inverted: a response above the threshold becomes 0 and the rest 255. A negative
            // threshold, as in one of the cases, is therefore valid and turns flat areas with
            // response 0 black.
            cv::threshold(response, map, s.harris_threshold, 255.0, cv::THRESH_BINARY_INV);
            // The largest difference of a single pixel must be 0, so the maps have to be equal,
            // not just close.
            EXPECT_EQ(cv::norm(pixels_of(step.harris_map.get()), map, cv::NORM_INF), 0) << where << ", Harris map";

            std::vector<std::pair<int, int>> matches, found;
            for (int i = 0; i < carried1; ++i)
                for (int j = 0; j < carried2; ++j) {
                    // The first image already has its corners marked white and the second has
                    // none, so the mark adds to the first sum. Marking earlier, before detection,
                    // would change the corners themselves.
                    const int d = std::abs(patch_sum(gray1, corners1[i], s.patch_size)
                                           - patch_sum(gray2, corners2[j], s.patch_size));
                    // Equal sums are not a match, and the tolerance itself is excluded: the
                    // default 2 accepts a difference of exactly 1, and a tolerance of 3 accepts 1
                    // or 2. One corner may appear in several matches.
                    if (d >= 1 && d < s.match_tolerance)
                        matches.emplace_back(i, j);
                }
            for (const corner_match& m : step.matches)
                found.emplace_back(m.corner1, m.corner2);
            // Compares order as well as content: first-frame corners in the outer loop,
            // second-frame corners in the inner one.
            EXPECT_EQ(found, matches) << where << ", matches";
        }
        // Without this count, a pipeline that stopped early or gave no pair would pass, since the
        // checks above sit inside the loop.
        EXPECT_EQ(pairs, 3) << c.what;
        close_pair_pipeline(p);
    }
}

}  // namespace
