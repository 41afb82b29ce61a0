#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <thread>

#include "pelmar/pair_counts.h"
#include "viewers/corner_viewer.h"
#include "viewers/direct_steps.h"
#include "viewers/line_viewer.h"
#include "tests/awkward_videos.h"
#include "tests/test_video.h"

// Steps reached directly (a pipeline opened at step K, a step of a video
// opened once) against the same steps of a run from the start, on videos
// whose containers make seeking hard.
namespace {

bool same_pixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

cv::Mat pixels(const owned_image& image) { return image ? pixels_of(image.get()) : cv::Mat(); }

// A step's measures as its home reads them (nothing where the step was not
// measured), and whether two are the same, an empty one (NaN) as another.
template <class Viewer>
std::vector<double> measures_of(const typename Viewer::step_type& s, bool measured)
{
    std::vector<double> values;
    for (const auto& measure : Viewer::measures())
        if (measured)
            values.push_back(measure.value(s));
    return values;
}

bool same_measures(const std::vector<double>& a, const std::vector<double>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); });
}

// A corner-viewer step as a run gives it, its images copied out.
struct pair_record {
    pair_outcome outcome;
    video_problem problem;
    long first_frame, frames_read;
    int count1, count2;
    cv::Mat frames, gray1, harris_map;
    std::vector<std::pair<float, float>> corners1, corners2;
    std::vector<std::tuple<int, int, int, int, int>> matches;
    std::vector<double> measures;
};

pair_record record(const pair_step& s, bool measured = false)
{
    pair_record r{s.outcome, s.end.problem, s.first_frame, s.frames_read, s.pocet_rohu, s.pocet_rohu_1,
                  {}, {}, {}, {}, {}, {}, {}};
    if (s.outcome != pair_outcome::shown)
        return r;  // the rest is what the step before left
    r.measures = measures_of<corner_viewer>(s, measured);
    r.frames = pixels(s.frames.for_print);
    r.gray1 = pixels(s.gray1);
    r.harris_map = pixels(s.harris_map);
    for (int i = 0; i < s.pocet_rohu; ++i)
        r.corners1.emplace_back(s.corners1[i].x, s.corners1[i].y);
    for (int i = 0; i < s.pocet_rohu_1; ++i)
        r.corners2.emplace_back(s.corners2[i].x, s.corners2[i].y);
    for (const corner_match& m : s.matches)
        r.matches.emplace_back(m.corner1, m.corner2, m.sum1, m.sum2, m.colour);
    return r;
}

// What differs, or nothing.
std::string difference(const pair_record& a, const pair_record& b)
{
    std::ostringstream d;
    if (a.outcome != b.outcome || a.problem != b.problem)
        d << "outcome/end ";
    if (a.first_frame != b.first_frame && a.outcome == pair_outcome::shown)
        d << "first_frame " << a.first_frame << "/" << b.first_frame << " ";
    if (a.frames_read != b.frames_read)
        d << "frames_read " << a.frames_read << "/" << b.frames_read << " ";
    if (a.outcome == pair_outcome::shown) {
        if (a.count1 != b.count1 || a.count2 != b.count2)
            d << "counts " << a.count1 << "," << a.count2 << "/" << b.count1 << "," << b.count2 << " ";
        if (a.corners1 != b.corners1 || a.corners2 != b.corners2)
            d << "corners ";
        if (a.matches != b.matches)
            d << "matches ";
        if (!same_pixels(a.frames, b.frames) || !same_pixels(a.gray1, b.gray1) ||
            !same_pixels(a.harris_map, b.harris_map))
            d << "windows ";
        if (!same_measures(a.measures, b.measures))
            d << "measures ";
    }
    return d.str();
}

// A line-viewer step likewise.
struct frame_record {
    bool shown;
    video_problem problem;
    long frame_index, frames_read, edge_pixels;
    cv::Mat frame, edges;
    std::vector<std::tuple<int, int, int>> peaks;
    std::vector<int> votes;
    std::vector<double> measures;
};

frame_record record(const line_step& s, bool measured = false)
{
    frame_record r{s.shown, s.end.problem, s.frame_index, s.frames_read, s.edge_pixels, {}, {}, {}, {}, {}};
    if (!s.shown)
        return r;
    r.measures = measures_of<line_viewer>(s, measured);
    r.frame = pixels(s.frame);
    r.edges = pixels(s.edges);
    for (const hough_peak& p : s.peaks)
        r.peaks.emplace_back(p.angle, p.distance, p.votes);
    r.votes = s.votes;
    return r;
}

std::string difference(const frame_record& a, const frame_record& b)
{
    std::ostringstream d;
    if (a.shown != b.shown || a.problem != b.problem)
        d << "shown/end ";
    if (a.frames_read != b.frames_read)
        d << "frames_read " << a.frames_read << "/" << b.frames_read << " ";
    if (a.shown) {
        if (a.frame_index != b.frame_index)
            d << "frame_index ";
        if (a.peaks != b.peaks || a.edge_pixels != b.edge_pixels)
            d << "lines ";
        if (a.votes != b.votes)
            d << "votes ";
        if (!same_pixels(a.frame, b.frame) || !same_pixels(a.edges, b.edges))
            d << "windows ";
        if (!same_measures(a.measures, b.measures))
            d << "measures ";
    }
    return d.str();
}

// Every step of a whole run, and the step that ends it; measured, with
// their measures.
std::vector<pair_record> whole_pair_run(const std::string& path, const pair_settings& settings, bool measured = false)
{
    pair_pipeline* p = corner_viewer::open(path.c_str(), settings, 1, measured);
    std::vector<pair_record> steps;
    pair_step step;
    for (bool more = true; more;) {
        more = work_next_pair(p, step);
        steps.push_back(record(step, measured));
    }
    close_pair_pipeline(p);
    return steps;
}

std::vector<frame_record> whole_frame_run(const std::string& path, const line_settings& settings,
                                          bool measured = false)
{
    line_pipeline* p = open_line_pipeline(path.c_str(), nullptr, settings, 1, measured);
    keep_vote_table(p, true);
    std::vector<frame_record> steps;
    line_step step;
    for (bool more = true; more;) {
        more = work_next_line_step(p, step);
        steps.push_back(record(step, measured));
    }
    close_line_pipeline(p);
    return steps;
}

// The steps asked for: the first, the second, the last two, the end and
// past it, and some drawn at random, in a shuffled order.
std::vector<long> steps_to_ask(long whole_steps, unsigned seed)
{
    std::vector<long> k = {1, 2, whole_steps - 1, whole_steps, whole_steps + 1, whole_steps + 7};
    std::mt19937 random(seed);
    for (int i = 0; i < 4; ++i)
        k.push_back(1 + static_cast<long>(random() % static_cast<unsigned>(whole_steps)));
    k.erase(std::remove_if(k.begin(), k.end(), [](long s) { return s < 1; }), k.end());
    std::shuffle(k.begin(), k.end(), random);
    return k;
}

// Step k of a whole run of steps (the last being its end): past the end, the end.
template <class record_type>
const record_type& expected_step(const std::vector<record_type>& whole, long k)
{
    return whole[static_cast<size_t>(std::min<long>(k, static_cast<long>(whole.size()))) - 1];
}

struct direct_case {
    awkward_video video;
};

// name, format, encoder, x264 params, gop, b-frames, frames, width, height,
// variable rate, start offset, rotation, joined, index removed
const direct_case direct_cases[] = {
    {{"b_frames", "mp4", "libx264", "scenecut=0:bframes=3:b-pyramid=normal", 12, 3, 50, 160, 120, false, 0, 0, false, false}},
    {{"open_gop", "matroska", "libx264", "scenecut=0:open-gop=1:bframes=2", 10, 2, 46, 162, 120, false, 0, 0, false, false}},
    {{"variable_rate", "matroska", "libx264", "scenecut=0:bframes=2", 15, 2, 47, 160, 120, true, 0, 0, false, false}},
    {{"joined", "mp4", "libx264", "scenecut=0:bframes=2", 10, 2, 25, 160, 120, false, 0, 0, true, false}},
    {{"cut_by_edit_list", "mp4", "libx264", "scenecut=0:bframes=2", 12, 2, 45, 160, 120, false, -5, 0, false, false}},
    {{"avi_without_index", "avi", "mpeg4", "", 12, 0, 42, 160, 120, false, 0, 0, false, true}},
    {{"avi_b_frames", "avi", "mpeg4", "", 12, 2, 44, 160, 120, false, 0, 0, false, false}},
};

pair_settings fewer_corners(bool carried)
{
    pair_settings s;
    s.quality_level = 0.05;
    s.min_distance = 4;
    s.max_corners = 40;
    s.carry_bound = carried;
    s.patch_size = 5;
    s.match_tolerance = 30;
    return s;
}

line_settings other_lines()
{
    line_settings s;
    s.canny_low = 30;
    s.canny_high = 120;
    s.vote_threshold = 30;
    s.angles = 180;
    return s;
}

using DirectSteps = awkward_video_test<direct_case>;

// A case of settings, its steps measured or not.
template <class settings_type>
struct settings_case {
    const char* name;
    settings_type settings;
    bool measured = false;
};

TEST_P(DirectSteps, CornerStepKIsTheWholeRunsKthStep)
{
    const settings_case<pair_settings> cases[] = {{"defaults", {}},
                                                  {"fewer corners, carried", fewer_corners(true)},
                                                  {"fewer corners, not carried", fewer_corners(false)},
                                                  {"fewer corners, carried, measured", fewer_corners(true), true}};
    viewer_video* video = open_viewer_video(path.c_str());
    for (const auto& [name, settings, measured] : cases) {
        const std::vector<pair_record> whole = whole_pair_run(path, settings, measured);
        ASSERT_GT(whole.size(), 3u) << name;
        const long last = static_cast<long>(whole.size()) - 1;
        for (long k : steps_to_ask(last, 3)) {
            const pair_record& expected = expected_step(whole, k);
            pair_step direct;
            EXPECT_EQ(pelmar_step_at(video, k, settings, direct, measured), k <= last) << name << " step " << k;
            EXPECT_EQ(difference(record(direct, measured), expected), "") << name << ": video's step " << k;

            // A pipeline opened at k gives k and the step after it.
            pair_pipeline* p = corner_viewer::open(path.c_str(), settings, k, measured);
            for (long j = k, more = true; j <= k + 1 && more; ++j) {
                pair_step step;
                more = work_next_pair(p, step);
                EXPECT_EQ(difference(record(step, measured), expected_step(whole, j)), "")
                    << name << ": pipeline opened at " << k << ", step " << j;
            }
            close_pair_pipeline(p);
        }
    }
    close_viewer_video(video);
}

TEST_P(DirectSteps, LineStepKIsTheWholeRunsKthStep)
{
    const settings_case<line_settings> cases[] = {
        {"defaults", {}}, {"other lines", other_lines()}, {"other lines, measured", other_lines(), true}};
    viewer_video* video = open_viewer_video(path.c_str());
    for (const auto& [name, settings, measured] : cases) {
        const std::vector<frame_record> whole = whole_frame_run(path, settings, measured);
        ASSERT_GT(whole.size(), 3u) << name;
        const long last = static_cast<long>(whole.size()) - 1;
        for (long k : steps_to_ask(last, 4)) {
            const frame_record& expected = expected_step(whole, k);
            line_step direct;
            EXPECT_EQ(sudrik_step_at(video, k, settings, true, direct, measured), k <= last) << name << " step " << k;
            EXPECT_EQ(difference(record(direct, measured), expected), "") << name << ": video's step " << k;

            line_pipeline* p = open_line_pipeline(path.c_str(), nullptr, settings, k, measured);
            keep_vote_table(p, true);
            for (long j = k, more = true; j <= k + 1 && more; ++j) {
                line_step step;
                more = work_next_line_step(p, step);
                EXPECT_EQ(difference(record(step, measured), expected_step(whole, j)), "")
                    << name << ": pipeline opened at " << k << ", step " << j;
            }
            close_line_pipeline(p);
        }
    }
    close_viewer_video(video);
}

INSTANTIATE_TEST_SUITE_P(Containers, DirectSteps, testing::ValuesIn(direct_cases),
                         [](const testing::TestParamInfo<direct_case>& info) { return info.param.video.name; });

// The index counts each pair once: a start before the furthest counted
// counts nothing more, and settings that differ only past the detection
// share one index.
TEST(PairCountIndex, IsExtendedOnceAndSharedAcrossSettingsOutsideTheDetection)
{
    temp_folder folder;
    const std::string path = folder.file("clip.avi");
    write_video(path, textured_frames(40, 96, 64));
    viewer_video* video = open_viewer_video(path.c_str());
    pair_settings other_matching;
    other_matching.patch_size = 5;
    other_matching.harris_k = 0.1;
    const std::shared_ptr<pair_count_index> index = viewer_video_counts(video, pair_settings{});
    EXPECT_EQ(viewer_video_counts(video, other_matching), index);
    EXPECT_NE(viewer_video_counts(video, fewer_corners(true)), index);
    pair_step step;
    ASSERT_TRUE(pelmar_step_at(video, 6, other_matching, step));
    EXPECT_EQ(index->pairs_counted(), 5);
    ASSERT_TRUE(pelmar_step_at(video, 3, pair_settings{}, step));
    EXPECT_EQ(index->pairs_counted(), 5);
    ASSERT_TRUE(pelmar_step_at(video, 9, pair_settings{}, step));
    EXPECT_EQ(index->pairs_counted(), 8);
    close_viewer_video(video);
}

// Counts made ahead a few pairs at a time on two threads (as the explorer
// counts them, for two views of the same detection) while steps are worked
// on another, near and far, and counts learnt from a whole run on a fourth:
// every step is the whole run's, the counts reach the run's end once each,
// and those made are read while a count is in progress (under
// ThreadSanitizer, no race).
TEST(PairCountIndex, CountsMadeAheadWhileStepsAreWorkedAreTheWholeRuns)
{
    temp_folder folder;
    const std::string path = folder.file("clip.avi");
    write_video(path, textured_frames(41, 96, 64));
    const pair_settings settings = fewer_corners(true);
    const std::vector<pair_record> whole = whole_pair_run(path, settings);
    const long last = static_cast<long>(whole.size()) - 1;
    ASSERT_GT(last, 6);
    viewer_video* video = open_viewer_video(path.c_str());
    const std::shared_ptr<pair_count_index> index = viewer_video_counts(video, settings);
    const auto count_ahead = [&](long at_a_time) {
        std::pair<int, int> carried;
        for (long pairs = at_a_time; index->carried_into(pairs + 1, carried); pairs += at_a_time) {
        }
    };
    std::thread ahead(count_ahead, 2), ahead_too(count_ahead, 3);
    std::thread learning([&] {
        for (long k = 1; k <= last; ++k)
            index->learn(k, expected_step(whole, k).count1, expected_step(whole, k).count2);
    });
    for (const long k : {last, 2L, last / 2, 1L, last - 1, last}) {
        pair_step direct;
        EXPECT_TRUE(pelmar_step_at(video, k, settings, direct)) << "step " << k;
        EXPECT_EQ(difference(record(direct), expected_step(whole, k)), "") << "step " << k;
    }
    ahead.join();
    ahead_too.join();
    learning.join();
    EXPECT_EQ(index->pairs_counted(), last);
    for (long k = 1; k <= last; ++k) {
        pair_step direct;
        ASSERT_TRUE(pelmar_step_at(video, k, settings, direct)) << "step " << k;
        EXPECT_EQ(difference(record(direct), expected_step(whole, k)), "") << "step " << k << ", once counted";
    }
    close_viewer_video(video);
}

// Steps asked one after another extend the counts a pair at a time, from the
// video's open frames rather than a counting pipeline: up to the run's end,
// which falls at a pair's first frame or at its second, they are the whole
// run's, and so is the end itself.
TEST(PairCountIndex, CountsFromTheOpenFramesAreTheWholeRuns)
{
    // The video ends at the last pair's second frame; at a dropped frame
    // after it; at the next pair's first frame, with no second.
    const int frame_counts[] = {11, 12, 14};
    for (const int frames : frame_counts) {
        temp_folder folder;
        const std::string path = folder.file("clip.avi");
        write_video(path, textured_frames(frames, 96, 64));
        for (const pair_settings& settings : {pair_settings{}, fewer_corners(true)}) {
            const std::vector<pair_record> whole = whole_pair_run(path, settings);
            viewer_video* video = open_viewer_video(path.c_str());
            const long steps = static_cast<long>(whole.size());
            for (long k = 1; k <= steps + 1; ++k) {
                pair_step direct;
                EXPECT_EQ(pelmar_step_at(video, k, settings, direct), k < steps) << frames << " frames, step " << k;
                EXPECT_EQ(difference(record(direct), expected_step(whole, k)), "")
                    << frames << " frames, step " << k;
            }
            EXPECT_EQ(viewer_video_counts(video, settings)->pairs_counted(), steps - 1) << frames << " frames";
            close_viewer_video(video);
        }
    }
}

// Far steps reached directly, each under detection settings new to the
// video (so counting every pair before it afresh), against the whole runs:
// the pairs before are counted side by side, and each step, the run's end
// among them, is the whole run's. far_steps are given as offsets from the
// run's last step.
void expect_far_steps_are_the_whole_runs(const std::string& path, const char* name)
{
    const long far_steps[] = {0, 1, 6, -1};
    viewer_video* video = open_viewer_video(path.c_str());
    pair_settings settings;  // no bound but the carried one: it falls pair by pair
    for (const long far : far_steps) {
        settings.quality_level += 0.01;  // new detection settings: no pair counted yet
        const std::vector<pair_record> whole = whole_pair_run(path, settings);
        const long last = static_cast<long>(whole.size()) - 1;
        ASSERT_GT(last, 4) << name;
        const long k = last + far;
        pair_step direct;
        EXPECT_EQ(pelmar_step_at(video, k, settings, direct), k <= last) << name << " step " << k;
        EXPECT_EQ(difference(record(direct), expected_step(whole, k)), "") << name << ": step " << k;
        const std::shared_ptr<pair_count_index> index = viewer_video_counts(video, settings);
        EXPECT_EQ(index->pairs_counted_side_by_side(), std::min(k - 1, last)) << name << ": step " << k;
        // The steps before, from the counts kept: each carries in its own.
        for (long j = 1; j < std::min(k, last + 1); ++j) {
            ASSERT_TRUE(pelmar_step_at(video, j, settings, direct)) << name << " step " << j;
            EXPECT_EQ(difference(record(direct), expected_step(whole, j)), "") << name << ": step " << j;
        }
    }
    close_viewer_video(video);
}

class FarSteps : public testing::TestWithParam<direct_case> {};

TEST_P(FarSteps, CountedSideBySideAreTheWholeRuns)
{
    temp_folder folder;
    const std::string path = folder.file(std::string(GetParam().video.name) + ".video");
    write_awkward_video(path, GetParam().video);
    expect_far_steps_are_the_whole_runs(path, GetParam().video.name);
}

// Videos whose timestamps number their frames, long enough for ranges of
// several pairs a worker.
// name, format, encoder, x264 params, gop, b-frames, frames, width, height,
// variable rate, start offset, rotation, joined, index removed
const direct_case far_cases[] = {
    {{"b_frames", "mp4", "libx264", "scenecut=0:bframes=3:b-pyramid=normal", 12, 3, 130, 160, 120, false, 0, 0, false, false}},
    {{"open_gop", "mp4", "libx264", "scenecut=0:open-gop=1:bframes=3", 12, 3, 90, 160, 120, false, 0, 0, false, false}},
    {{"open_gop_matroska", "matroska", "libx264", "scenecut=0:open-gop=1:bframes=2", 10, 2, 90, 162, 120, false, 0, 0, false, false}},
    {{"joined", "mp4", "libx264", "scenecut=0:bframes=2", 10, 2, 45, 160, 120, false, 0, 0, true, false}},
    {{"start_offset", "mp4", "libx264", "scenecut=0:bframes=2", 12, 2, 90, 160, 120, false, 5, 0, false, false}},
    {{"cut_by_edit_list", "mp4", "libx264", "scenecut=0:bframes=2", 12, 2, 90, 160, 120, false, -5, 0, false, false}},
    {{"rotated", "mp4", "libx264", "scenecut=0:bframes=2", 12, 2, 90, 160, 120, false, 0, 90, false, false}},
};

INSTANTIATE_TEST_SUITE_P(Containers, FarSteps, testing::ValuesIn(far_cases),
                         [](const testing::TestParamInfo<direct_case>& info) { return info.param.video.name; });

// Frames of squares whose pairs find alternately fewer corners than every
// pair before them and more than the first: each step carries in the count
// of the last of the fewer, so a pair counted wrong shows in the steps after.
std::vector<cv::Mat> falling_and_rising_squares(int count)
{
    constexpr int side = 5, spacing = 12, width = 160, height = 120, most = 120, fewest = 90;
    std::vector<int> squares(static_cast<size_t>(count), most);
    for (long k = 1; pair_first_frame(k) < count; ++k)
        for (long n = pair_first_frame(k); n <= pair_first_frame(k) + 1 && n < count; ++n)
            squares[static_cast<size_t>(n)] = k % 2 == 1 ? fewest - static_cast<int>(k) : most;
    std::vector<cv::Mat> frames;
    for (const int wanted : squares) {
        cv::Mat frame(height, width, CV_8UC3, cv::Scalar(20, 20, 20));
        int left = wanted;
        for (int y = spacing / 2; y + side < height && left > 0; y += spacing)
            for (int x = spacing / 2; x + side < width && left > 0; x += spacing, --left)
                frame(cv::Rect(x, y, side, side)).setTo(cv::Scalar(230, 230, 230));
        frames.push_back(frame);
    }
    return frames;
}

// Far steps counted side by side on videos ending at the three ends: at the
// last pair's second frame, at a dropped frame after it, at the next pair's
// first frame with no second.
TEST(FarSteps, CountedSideBySideEndAsTheWholeRuns)
{
    const int frame_counts[] = {43, 44, 46};
    for (const int frames : frame_counts) {
        temp_folder folder;
        const std::string path = folder.file("clip.avi");
        write_video(path, falling_and_rising_squares(frames));
        expect_far_steps_are_the_whole_runs(path, ("clip of " + std::to_string(frames) + " frames").c_str());
    }
}

// Counts told by a pass over the whole run (the explorer's plots) are kept
// in order only, and a far step then carries them in without counting the
// pairs before it again: the same step as the whole run's.
TEST(PairCountIndex, CountsLearnedFromAWholeRunSpareTheCounting)
{
    temp_folder folder;
    const std::string path = folder.file("clip.avi");
    write_video(path, textured_frames(40, 96, 64));
    for (const pair_settings& settings : {pair_settings{}, fewer_corners(true)}) {
        const std::vector<pair_record> whole = whole_pair_run(path, settings);
        viewer_video* video = open_viewer_video(path.c_str());
        const std::shared_ptr<pair_count_index> index = viewer_video_counts(video, settings);
        index->learn(2, 1, 1);  // not the next pair: passed over
        EXPECT_EQ(index->pairs_counted(), 0);
        for (long k = 1; k <= 7; ++k)
            index->learn(k, whole[k - 1].count1, whole[k - 1].count2);
        index->learn(3, 1, 1);  // counted already: passed over
        EXPECT_EQ(index->pairs_counted(), 7);
        pair_step step;
        ASSERT_TRUE(pelmar_step_at(video, 8, settings, step));
        EXPECT_EQ(difference(record(step), expected_step(whole, 8)), "");
        EXPECT_EQ(index->pairs_counted(), 7);
        close_viewer_video(video);
    }
}

// Calls from several threads at once on one video, with settings that share
// the frames' corner measures (a quality level or distance apart) and some
// that do not (another block size): each step is its whole run's, whichever
// thread measured the frames first.
TEST(DirectSteps, StepsAskedFromThreadsAtOnceAreTheWholeRuns)
{
    temp_folder folder;
    const std::string path = folder.file("clip.avi");
    write_video(path, textured_frames(24, 96, 64));
    std::vector<pair_settings> settings(4);
    settings[1].quality_level = 0.02;
    settings[2].min_distance = 3;
    settings[3].block_size = 5;
    std::vector<std::vector<pair_record>> whole;
    for (const pair_settings& s : settings)
        whole.push_back(whole_pair_run(path, s));
    viewer_video* video = open_viewer_video(path.c_str());
    std::vector<std::vector<std::string>> differences(settings.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < settings.size(); ++t)
        threads.emplace_back([&, t] {
            for (long k : {2L, 3L, 2L, 5L}) {
                pair_step step;
                pelmar_step_at(video, k, settings[t], step);
                differences[t].push_back(difference(record(step), expected_step(whole[t], k)));
            }
        });
    for (std::thread& t : threads)
        t.join();
    close_viewer_video(video);
    for (size_t t = 0; t < settings.size(); ++t)
        for (size_t i = 0; i < differences[t].size(); ++i)
            EXPECT_EQ(differences[t][i], "") << "settings " << t << ", call " << i;
}

TEST(DirectStepsOf, AnUnreadableFileSayItCannotBeRead)
{
    temp_folder folder;
    for (const std::string& path : unreadable_files(folder, ".mov")) {
        viewer_video* video = open_viewer_video(path.c_str());
        pair_step pair;
        line_step frame;
        for (long k : {1L, 5L}) {
            EXPECT_FALSE(pelmar_step_at(video, k, {}, pair)) << path;
            EXPECT_EQ(pair.end.problem, video_problem::cannot_read) << path;
            EXPECT_FALSE(sudrik_step_at(video, k, {}, false, frame)) << path;
            EXPECT_EQ(frame.end.problem, video_problem::cannot_read) << path;
        }
        close_viewer_video(video);
    }
}

TEST(DirectStepsOf, AStepBeforeTheFirstOrBadSettingsThrow)
{
    temp_folder folder;
    const std::string path = folder.file("clip.avi");
    write_video(path, textured_frames(8, 64, 48));
    viewer_video* video = open_viewer_video(path.c_str());
    pair_step pair;
    line_step frame;
    pair_settings bad_pair;
    bad_pair.max_corners = 0;
    line_settings bad_frame;
    bad_frame.angles = 181;
    EXPECT_THROW(pelmar_step_at(video, 0, {}, pair), std::invalid_argument);
    EXPECT_THROW(sudrik_step_at(video, 0, {}, false, frame), std::invalid_argument);
    EXPECT_THROW(pelmar_step_at(video, 1, bad_pair, pair), std::invalid_argument);
    EXPECT_THROW(sudrik_step_at(video, 1, bad_frame, false, frame), std::invalid_argument);
    EXPECT_THROW(open_pair_pipeline(path.c_str(), {}, 0), std::invalid_argument);
    EXPECT_THROW(open_line_pipeline(path.c_str(), nullptr, {}, 0), std::invalid_argument);
    close_viewer_video(video);
}

}  // namespace
