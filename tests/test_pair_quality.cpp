#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "pelmar/pair_quality.h"

namespace {

constexpr int width = 320;
constexpr int height = 240;
constexpr int margin = 40;  // of the texture round the frames, for shifting them

// Smooth noise: a texture the flow follows and corners are found in.
cv::Mat texture(int w, int h, unsigned seed)
{
    cv::Mat noise(h, w, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.0);
    cv::normalize(noise, noise, 0, 255, cv::NORM_MINMAX);
    return noise;
}

// The frame at offset (dx, dy) of a larger texture: B(x + dx, y + dy) is A(x, y).
cv::Mat shifted_view(const cv::Mat& big, int dx, int dy)
{
    return big(cv::Rect(margin - dx, margin - dy, width, height)).clone();
}

std::vector<CvPoint2D32f> corners_of(const cv::Mat& gray, int most)
{
    std::vector<cv::Point2f> found;
    cv::goodFeaturesToTrack(gray, found, most, 0.01, 8);
    std::vector<CvPoint2D32f> corners;
    for (const cv::Point2f& p : found)
        corners.push_back(cvPoint2D32f(p.x, p.y));
    return corners;
}

bool within(cv::Point2f a, cv::Point2f b, double d)
{
    return std::hypot(static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y) <= d;
}

// The measures worked out again: OpenCV's flow called as a user calls it, on
// the images, with the parameters stated; every corner of B and every match
// looked at in plain loops.
pair_quality reference_quality(const cv::Mat& a, const cv::Mat& b, const std::vector<CvPoint2D32f>& corners1,
                               const std::vector<CvPoint2D32f>& corners2, const std::vector<corner_match>& matches)
{
    pair_quality q;
    std::vector<cv::Point2f> starts, there, back;
    for (const CvPoint2D32f& c : corners1)
        starts.emplace_back(c.x, c.y);
    std::vector<unsigned char> found_there, found_back;
    std::vector<float> errors;
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, 0.01);
    std::vector<bool> tracked(corners1.size(), false);
    if (!starts.empty()) {
        cv::calcOpticalFlowPyrLK(a, b, starts, there, found_there, errors, cv::Size(21, 21), 3, criteria);
        cv::calcOpticalFlowPyrLK(b, a, there, back, found_back, errors, cv::Size(21, 21), 3, criteria);
    }
    for (size_t i = 0; i < starts.size(); ++i) {
        tracked[i] = found_there[i] && found_back[i] && within(back[i], starts[i], 1.0);
        if (!tracked[i])
            continue;
        ++q.tracked;
        bool repeated = false;
        for (const CvPoint2D32f& c : corners2)
            repeated = repeated || within(there[i], cv::Point2f(c.x, c.y), 2.0);
        q.repeated += repeated;
    }
    for (const corner_match& m : matches) {
        if (!tracked[m.corner1])
            continue;
        ++q.matches_tracked;
        const CvPoint2D32f c = corners2[m.corner2];
        q.matches_true += within(there[m.corner1], cv::Point2f(c.x, c.y), 2.0);
    }
    bool cells[8][8] = {};
    for (const CvPoint2D32f& c : corners1)
        cells[static_cast<int>(8 * c.y / a.rows)][static_cast<int>(8 * c.x / a.cols)] = true;
    for (auto& row : cells)
        for (bool covered : row)
            q.cells_covered += covered;
    return q;
}

pair_quality measure(const cv::Mat& a, const cv::Mat& b, const std::vector<CvPoint2D32f>& corners1,
                     const std::vector<CvPoint2D32f>& corners2, const std::vector<corner_match>& matches,
                     pair_quality_space& space)
{
    return measure_pair_quality(a, b, corners1.data(), static_cast<int>(corners1.size()), corners2.data(),
                                static_cast<int>(corners2.size()), matches, space);
}

void expect_counts_equal(const pair_quality& got, const pair_quality& expected, const std::string& name)
{
    EXPECT_EQ(got.tracked, expected.tracked) << name;
    EXPECT_EQ(got.repeated, expected.repeated) << name;
    EXPECT_EQ(got.matches_tracked, expected.matches_tracked) << name;
    EXPECT_EQ(got.matches_true, expected.matches_true) << name;
    EXPECT_EQ(got.cells_covered, expected.cells_covered) << name;
}

struct shift_case {
    const char* name;
    int dx;
    int dy;
};

const shift_case shift_cases[] = {
    {"still", 0, 0},
    {"right 3, down 2", 3, 2},
    {"left 5, up 4", -5, -4},
    // Further than the window reaches at the image's own level: the pyramid finds it.
    {"right 17, up 9", 17, -9},
};

// A frame and the same frame moved: every corner of B is a corner of A
// moved, and each corner of A is matched once with its own moved corner and
// once with another corner of B.
TEST(PairQuality, ATranslatedTextureRepeatsAndCountsEveryTrueMatch)
{
    const cv::Mat big = texture(width + 2 * margin, height + 2 * margin, 7);
    const cv::Mat a = shifted_view(big, 0, 0);
    pair_quality_space space;
    for (const shift_case& c : shift_cases) {
        const cv::Mat b = shifted_view(big, c.dx, c.dy);
        std::vector<CvPoint2D32f> corners1, corners2;
        for (const CvPoint2D32f& p : corners_of(a, 300)) {
            const float x = p.x + c.dx, y = p.y + c.dy;
            if (x >= 0 && x < width && y >= 0 && y < height) {
                corners1.push_back(p);
                corners2.push_back(cvPoint2D32f(x, y));
            }
        }
        const int n = static_cast<int>(corners1.size());
        ASSERT_GT(n, 100) << c.name;
        std::vector<corner_match> matches;
        for (int i = 0; i < n; ++i) {
            matches.push_back({i, i, 0, 1, 0});
            matches.push_back({i, (i + 1) % n, 0, 1, 0});  // another corner, 8 px away at least
        }
        const pair_quality q = measure(a, b, corners1, corners2, matches, space);
        expect_counts_equal(q, reference_quality(a, b, corners1, corners2, matches), c.name);
        EXPECT_EQ(q.corners, n) << c.name;
        EXPECT_GE(q.tracked, 0.95 * n) << c.name;
        EXPECT_GE(q.repeatability, 0.98) << c.name;
        EXPECT_EQ(q.matches_tracked, 2 * q.tracked) << c.name;
        // The true matches of the tracked corners, all of them, and no other.
        EXPECT_EQ(q.matches_true, q.tracked) << c.name;
        EXPECT_DOUBLE_EQ(q.match_precision, 0.5) << c.name;
        EXPECT_DOUBLE_EQ(q.repeatability, static_cast<double>(q.repeated) / q.tracked) << c.name;
    }
}

// Points every 8 pixels, corners or not, as any caller may give.
std::vector<CvPoint2D32f> grid_points(int w, int h)
{
    std::vector<CvPoint2D32f> points;
    for (int y = 4; y < h; y += 8)
        for (int x = 4; x < w; x += 8)
            points.push_back(cvPoint2D32f(x, y));
    return points;
}

// Pairs where much is lost: the counts are those of OpenCV's flow called
// directly, images for pyramids, whatever the images' sizes in turn.
TEST(PairQuality, AgreesWithOpenCVsFlowCalledDirectly)
{
    const cv::Mat big = texture(width + 2 * margin, height + 2 * margin, 11);
    const cv::Mat a = shifted_view(big, 0, 0);
    cv::Mat rotated, marked = a.clone(), unrelated = texture(width, height, 12);
    cv::warpAffine(a, rotated, cv::getRotationMatrix2D(cv::Point2f(width / 2.0f, height / 2.0f), 6, 1.08),
                   a.size());
    // Where one frame is flat, one of the two passes finds nothing to follow
    // while the other still may, and a point left where it started comes back
    // to it: only the passes' own word rules it out.
    cv::Mat part_flat = a.clone();
    part_flat(cv::Rect(80, 40, 160, 160)).setTo(128);
    // Stripes: the flow cannot tell where along them a point went.
    cv::Mat stripes(height, width, CV_8UC1);
    for (int x = 0; x < width; ++x)
        stripes.col(x).setTo((x / 6) % 2 ? 200 : 50);
    cv::GaussianBlur(stripes, stripes, cv::Size(0, 0), 1.5);
    const std::vector<CvPoint2D32f> corners = corners_of(a, 300), grid = grid_points(width, height);
    for (const CvPoint2D32f& p : corners)
        marked.at<unsigned char>(static_cast<int>(p.y), static_cast<int>(p.x)) = 255;
    const cv::Rect small(0, 0, 100, 80);
    struct pair_case {
        const char* name;
        cv::Mat a, b;
        std::vector<CvPoint2D32f> corners1;
    };
    const pair_case cases[] = {
        {"rotated and scaled", a, rotated, corners},
        {"unrelated textures", a, unrelated, corners},
        {"part of B flat", a, part_flat, grid},
        {"part of A flat", part_flat, a, grid},
        {"stripes", stripes, stripes, grid},
        {"A's corners marked white", marked, shifted_view(big, 3, 3), corners},
        {"a small frame, fewer levels", a(small).clone(), shifted_view(big, 2, 1)(small).clone(), grid_points(100, 80)},
        {"rotated again, after the small frame", a, rotated, corners},
    };
    pair_quality_space space;
    for (const pair_case& c : cases) {
        const std::vector<CvPoint2D32f> corners2 = corners_of(c.b, 300);
        std::vector<corner_match> matches;
        for (int i = 0; i < static_cast<int>(c.corners1.size()); ++i)
            for (int j = i % 7; j < static_cast<int>(corners2.size()); j += 7)
                matches.push_back({i, j, 0, 1, 0});
        const pair_quality q = measure(c.a, c.b, c.corners1, corners2, matches, space);
        const pair_quality expected = reference_quality(c.a, c.b, c.corners1, corners2, matches);
        expect_counts_equal(q, expected, c.name);
        EXPECT_EQ(q.coverage, expected.cells_covered / 64.0) << c.name;
        if (expected.tracked > 0) {
            EXPECT_EQ(q.repeatability, static_cast<double>(expected.repeated) / expected.tracked) << c.name;
        }
    }
}

struct coverage_case {
    const char* name;
    std::vector<CvPoint2D32f> corners;
    int cells;
};

// On a 100 x 60 frame the columns change at x = 12.5, 25, ... and the rows
// at y = 7.5, 15, ...
const coverage_case coverage_cases[] = {
    {"no corner", {}, 0},
    {"three corners in three cells", {{1, 1}, {50, 30}, {90, 2}}, 3},
    {"three corners in one cell", {{1, 1}, {12, 7}, {6, 3}}, 1},
    {"the last pixel is the last cell", {{99, 59}}, 1},
    {"either side of a cell's border", {{12.4f, 7.4f}, {12.5f, 7.4f}, {12.4f, 7.5f}, {12.5f, 7.5f}}, 4},
    {"the frame's four corner pixels", {{0, 0}, {99, 0}, {0, 59}, {99, 59}}, 4},
};

TEST(PairQuality, CoverageCountsTheGridCellsHoldingACorner)
{
    const cv::Mat flat(60, 100, CV_8UC1, cv::Scalar(128));
    pair_quality_space space;
    for (const coverage_case& c : coverage_cases) {
        const pair_quality q = measure(flat, flat, c.corners, {}, {}, space);
        EXPECT_EQ(q.cells_covered, c.cells) << c.name;
        EXPECT_DOUBLE_EQ(q.coverage, c.cells / 64.0) << c.name;
    }
    std::vector<CvPoint2D32f> every_cell;
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column)
            every_cell.push_back(cvPoint2D32f(column * 12.5 + 6, row * 7.5 + 3));
    EXPECT_DOUBLE_EQ(measure(flat, flat, every_cell, {}, {}, space).coverage, 1.0);
}

// Nothing to judge: the fractions are empty, not 0.
TEST(PairQuality, EmptyWhereNothingIsTrackedOrMatched)
{
    const cv::Mat big = texture(width + 2 * margin, height + 2 * margin, 5);
    const cv::Mat a = shifted_view(big, 0, 0), b = shifted_view(big, 2, 2);
    const cv::Mat flat(height, width, CV_8UC1, cv::Scalar(90));
    const std::vector<CvPoint2D32f> corners1 = corners_of(a, 50), corners2 = corners_of(b, 50);
    pair_quality_space space;

    const pair_quality none = measure(a, b, {}, corners2, {}, space);
    EXPECT_EQ(none.tracked, 0);
    EXPECT_TRUE(std::isnan(none.repeatability));
    EXPECT_TRUE(std::isnan(none.match_precision));
    EXPECT_EQ(none.coverage, 0);

    // A flat frame gives the flow nothing to follow: no corner is tracked.
    const pair_quality lost = measure(flat, flat, corners1, corners2, {{0, 0, 0, 1, 0}}, space);
    EXPECT_EQ(lost.tracked, 0);
    EXPECT_EQ(lost.matches_tracked, 0);
    EXPECT_TRUE(std::isnan(lost.repeatability));
    EXPECT_TRUE(std::isnan(lost.match_precision));
    EXPECT_GT(lost.coverage, 0);

    const pair_quality unmatched = measure(a, b, corners1, corners2, {}, space);
    EXPECT_GT(unmatched.tracked, 0);
    EXPECT_FALSE(std::isnan(unmatched.repeatability));
    EXPECT_TRUE(std::isnan(unmatched.match_precision));

    // No corner in B: nothing repeats, which is 0, not empty.
    const pair_quality alone = measure(a, b, corners1, {}, {}, space);
    EXPECT_GT(alone.tracked, 0);
    EXPECT_EQ(alone.repeatability, 0);
}

TEST(PairQuality, RefusesImagesOfTwoSizesAndMatchesPastTheCounts)
{
    const cv::Mat a(60, 100, CV_8UC1, cv::Scalar(1)), b(60, 101, CV_8UC1, cv::Scalar(1));
    const cv::Mat colour(60, 100, CV_8UC3, cv::Scalar(1, 1, 1));
    const std::vector<CvPoint2D32f> corners{{10, 10}, {20, 20}};
    pair_quality_space space;
    EXPECT_THROW(measure(a, b, corners, corners, {}, space), std::invalid_argument);
    EXPECT_THROW(measure(colour, colour, corners, corners, {}, space), std::invalid_argument);
    EXPECT_THROW(measure(a, a, corners, corners, {{2, 0, 0, 1, 0}}, space), std::invalid_argument);
    EXPECT_THROW(measure(a, a, corners, corners, {{0, -1, 0, 1, 0}}, space), std::invalid_argument);
    EXPECT_NO_THROW(measure(a, a, corners, corners, {{1, 1, 0, 1, 0}}, space));
}

}  // namespace
