/*
 * Two pipelines over one generated video, one opened to measure and one not, advance in lockstep.
 * At each step the measured run's figures are compared with a direct call of the measuring
 * function, and its images and findings with the plain run's. The measured run drives the loop, so
 * the plain one is asserted to give a step each time and to have none left afterwards. Totals
 * gathered on the way guard against a scene in which the comparisons would hold without testing
 * anything. The pipelines are raw pointers that each test closes itself, while the video's folder
 * goes when the test returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "common/gray.h"
#include "tests/test_video.h"
#include "tools/scene.h"
#include "viewers/corner_viewer.h"
#include "viewers/line_viewer.h"

// Each step's measures as a measured run works them, against the measures
// of what the step holds worked here apart: a pair's on the gray images of
// its two frames as the scene drew them (no mark on them), a frame's with
// the lines of the step before it. And a measured run shows and finds what a
// run that measures nothing does.
namespace {

// Large enough that some lines of a frame are not the step before's.
constexpr int width = 320, height = 240, frames = 26;

// NaN is unequal even to itself, so a ratio that is NaN on both sides needs its own case. There is
// no tolerance: other values must be exactly equal.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool same_pixels(const IplImage* a, const IplImage* b)
{
    // Size and type are compared first because cv::norm throws on images that differ in either.
    // The copies leave out alignment bytes, so those cannot make equal pictures differ.
    const cv::Mat pa = pixels_of(a), pb = pixels_of(b);
    return pa.size() == pb.size() && pa.type() == pb.type() && cv::norm(pa, pb, cv::NORM_INF) == 0;
}

// The scene, losslessly, so that its frames decode as they were drawn.
struct scene_video {
    scene_video()
    {
        std::vector<cv::Mat> drawn;
        for (int i = 0; i < frames; ++i)
            drawn.push_back(scene_frame(width, height, i));
        write_video(path, drawn);
    }
    // Must stay declared before path, whose initialiser calls folder.file(). Both exist before the
    // constructor's body writes the video.
    temp_folder folder;
    std::string path = folder.file("scene.avi");
};

// Tuples compare member by member, so two equal results mean the same lines with the same votes in
// the same order.
std::vector<std::tuple<int, int, int>> cells_of(const std::vector<hough_peak>& lines)
{
    std::vector<std::tuple<int, int, int>> cells;
    for (const hough_peak& p : lines)
        cells.emplace_back(p.angle, p.distance, p.votes);
    return cells;
}

cv::Mat gray_of(const cv::Mat& frame)
{
    // This is only a header over frame's pixels, so frame has to outlive it. The returned matrix
    // is a clone and survives the release of gray.
    IplImage decoded = cvIplImage(frame);
    owned_image gray(to_gray(&decoded));
    return pixels_of(gray.get());
}

TEST(StepMeasures, APairsAreTheMeasuresOfItsFramesGrayImagesBeforeTheMarks)
{
    const scene_video video;
    pair_pipeline* measured = corner_viewer::open(video.path.c_str(), {}, 1, true);
    pair_pipeline* plain = corner_viewer::open(video.path.c_str(), {});
    pair_quality_space space;
    pair_step step, unmeasured;
    int tracked_matches = 0, steps = 0;
    while (work_next_pair(measured, step)) {
        ASSERT_TRUE(work_next_pair(plain, unmeasured));
        const std::string at = "step " + std::to_string(++steps);
        // The corners and matches passed in are the measured step's own, so this checks the
        // measuring alone; that the detection is undisturbed is checked below against the plain
        // run. The images are drawn afresh from the frame number: a step with first_frame 4 is
        // measured on scene frames 4 and 5.
        const pair_quality expected = measure_pair_quality(
            gray_of(scene_frame(width, height, static_cast<int>(step.first_frame))),
            gray_of(scene_frame(width, height, static_cast<int>(step.first_frame) + 1)), step.corners1.data(),
            step.pocet_rohu, step.corners2.data(), step.pocet_rohu_1, step.matches, space);
        const pair_quality& q = step.quality;
        EXPECT_EQ(q.tracked, expected.tracked) << at;
        EXPECT_EQ(q.repeated, expected.repeated) << at;
        EXPECT_EQ(q.matches_tracked, expected.matches_tracked) << at;
        EXPECT_EQ(q.matches_true, expected.matches_true) << at;
        EXPECT_EQ(q.cells_covered, expected.cells_covered) << at;
        // The two ratios may be NaN and go through same(); coverage is compared plainly, so a NaN
        // there fails the test.
        EXPECT_TRUE(same(q.repeatability, expected.repeatability)) << at;
        EXPECT_TRUE(same(q.match_precision, expected.match_precision)) << at;
        EXPECT_EQ(q.coverage, expected.coverage) << at;
        tracked_matches += q.matches_tracked;
        // What the windows show and what was found, as without measures.
        EXPECT_EQ(step.pocet_rohu, unmeasured.pocet_rohu) << at;
        EXPECT_EQ(step.pocet_rohu_1, unmeasured.pocet_rohu_1) << at;
        EXPECT_EQ(step.matches.size(), unmeasured.matches.size()) << at;
        for (const pair_view& view : corner_viewer::views())
            EXPECT_TRUE(same_pixels(view.image(step), view.image(unmeasured))) << at << ", " << view.window;
    }
    // Without this, a measured run that stopped early would pass, since the loop ends with it.
    EXPECT_FALSE(work_next_pair(plain, unmeasured));
    EXPECT_EQ(steps, static_cast<int>(corner_viewer::steps_in(frames)));
    EXPECT_GT(tracked_matches, 0) << "no match was measured: the scene shows nothing";
    close_pair_pipeline(measured);
    close_pair_pipeline(plain);
}

TEST(StepMeasures, AFramesAreTheMeasuresOfItsLinesWithTheStepBeforesInOrder)
{
    const scene_video video;
    line_pipeline* measured = line_viewer::open(video.path.c_str(), {}, 1, true);
    line_pipeline* plain = line_viewer::open(video.path.c_str(), {});
    line_quality_space space;
    line_step step, unmeasured;
    std::vector<hough_peak> before;
    int steps = 0, stable_lines = 0, lines_not_kept = 0;
    while (work_next_line_step(measured, step)) {
        ASSERT_TRUE(work_next_line_step(plain, unmeasured));
        const std::string at = "step " + std::to_string(++steps);
        // The inputs come from the plain run, so a measured run that altered its own lines or
        // edges could not hide it. The first step has no predecessor and passes null; from step 2
        // on, before holds the lines of the previous step.
        const line_quality expected = measure_line_quality(unmeasured.peaks, steps > 1 ? &before : nullptr,
                                                           pixels_of(unmeasured.edges.get()), unmeasured.edge_pixels,
                                                           space);
        const line_quality& q = step.quality;
        EXPECT_EQ(q.lines, expected.lines) << at;
        EXPECT_EQ(q.stable_lines, expected.stable_lines) << at;
        EXPECT_TRUE(same(q.stable, expected.stable)) << at;
        EXPECT_EQ(q.distinct, expected.distinct) << at;
        EXPECT_TRUE(same(q.edge_support, expected.edge_support)) << at;
        EXPECT_EQ(q.edge_density, expected.edge_density) << at;
        stable_lines += q.stable_lines;
        // The first step is left out because its lines had nothing to be kept from and would make
        // the total positive by themselves.
        lines_not_kept += steps > 1 ? q.lines - q.stable_lines : 0;
        // Copied only after the expected measures are worked, or the step would be compared with
        // itself. It has to be a copy, as the next call works into the same unmeasured object.
        before = unmeasured.peaks;
        EXPECT_EQ(cells_of(step.peaks), cells_of(unmeasured.peaks)) << at;
        for (const line_view& view : line_viewer::views())
            EXPECT_TRUE(same_pixels(view.image(step), view.image(unmeasured))) << at << ", " << view.window;
    }
    EXPECT_FALSE(work_next_line_step(plain, unmeasured));
    EXPECT_EQ(steps, frames);
    // Both totals must be positive: if every line were kept, or none, a wrong choice of the step
    // to compare with could go unnoticed.
    EXPECT_GT(stable_lines, 0) << "no line was kept from a step before: the scene shows nothing";
    EXPECT_GT(lines_not_kept, 0) << "every line was kept from the step before: the scene shows nothing";
    close_line_pipeline(measured);
    close_line_pipeline(plain);
}

}  // namespace
