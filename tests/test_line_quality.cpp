/*
 * Checks measure_line_quality against slow, direct versions of its measures and against cases
 * worked out by hand. The helpers build lines and edge images and compute the expected values; the
 * tests then compare stable and distinct counts, median edge support and edge density. Lines are
 * hough_peak cells of angle, distance and votes, with angles from 0 to 179. Within a test one
 * line_quality_space is passed from call to call, so anything a measurement leaves behind in it
 * would disturb the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/gray.h"
#include "sudrik/edges.h"
#include "sudrik/hough_acc.h"
#include "sudrik/line_quality.h"
#include "sudrik/line_renderer.h"
#include "sudrik/line_settings.h"
#include "sudrik/peak_scan.h"
#include "sudrik/rounding.h"
#include "tests/test_video.h"

namespace {

// The measures worked out again in plain loops, from their definitions:
// every pair of lines compared, every sample's neighbourhood read.

int angle_apart(int a, int b)
{
    // Angles repeat after half a turn: 179 and 1 give d = 178 and so are min(178, 2) = 2 apart.
    // Both have to lie in 0 to 179, or 180 - d could become negative.
    const int d = std::abs(a - b);
    return std::min(d, 180 - d);
}

bool near(const hough_peak& a, const hough_peak& b, int distance, int angle)
{
    return std::abs(a.distance - b.distance) <= distance && angle_apart(a.angle, b.angle) <= angle;
}

int reference_stable(const std::vector<hough_peak>& lines, const std::vector<hough_peak>& previous)
{
    // Counts lines, not pairs, and one earlier line may serve several: {40, 100} before makes both
    // {41, 102} and {39, 98} stable.
    int stable = 0;
    for (const hough_peak& p : lines)
        stable += std::any_of(previous.begin(), previous.end(), [&p](const hough_peak& q) { return near(p, q, 2, 1); });
    return stable;
}

// Lines labelled group by group, each group grown from its first line.
int reference_groups(const std::vector<hough_peak>& lines)
{
    std::vector<int> label(lines.size(), -1);
    int groups = 0;
    for (size_t first = 0; first < lines.size(); ++first) {
        if (label[first] >= 0)
            continue;
        // A line is labelled when it is queued, so it enters the queue once. Nearness is passed on
        // along the group: distances 100, 105 and 110 are one group although the outer two are 10
        // apart.
        std::vector<size_t> grow{first};
        label[first] = groups;
        while (!grow.empty()) {
            const size_t i = grow.back();
            grow.pop_back();
            for (size_t j = 0; j < lines.size(); ++j)
                if (label[j] < 0 && near(lines[i], lines[j], 5, 2)) {
                    label[j] = groups;
                    grow.push_back(j);
                }
        }
        ++groups;
    }
    return groups;
}

bool edge_near(const cv::Mat& edges, long x, long y)
{
    // The 3 x 3 block is clipped to the image, which keeps at() in range at the borders. An edge
    // one pixel beside the sample, also diagonally, still counts.
    for (long r = std::max(0L, y - 1); r <= std::min(edges.rows - 1L, y + 1); ++r)
        for (long c = std::max(0L, x - 1); c <= std::min(edges.cols - 1L, x + 1); ++c)
            if (edges.at<unsigned char>(r, c) != 0)
                return true;
    return false;
}

// A cell collects pixels whose rounded value is plus or minus its distance, so it stands for two
// parallel edges and both are sampled. At 135 degrees and distance 37, pixel (0, 52) has the value
// 36.8 and pixel (52, 0) has -36.8, one on each edge. The result is the share of samples inside
// the frame that have an edge pixel nearby, or 0 when no sample falls inside.
double reference_support(const cv::Mat& edges, const hough_peak& p)
{
    const double theta = p.angle * 0.0174532, cosine = std::cos(theta), sine = std::sin(theta);
    // No pixel lies farther than cols + rows from the origin, so steps from -reach to reach cover
    // the whole part of the edge that crosses the frame.
    const long reach = p.distance + edges.cols + edges.rows + 2;
    long samples = 0, supported = 0;
    for (const int sign : {1, -1}) {
        if (sign < 0 && p.distance == 0)
            continue;
        // Positions in fixed point, 2^-32 px, the half pixel of the rounding in the start.
        const double unit = 4294967296.0;
        // With start and step as integers, t * dx adds no rounding of its own, whatever t is. The
        // added half and the floor round to the nearest pixel: 36.8 becomes 37.3, then 37, and
        // -0.6 becomes -0.1, then -1, which is outside.
        const long x0 = std::llround((sign * p.distance * cosine + 0.5) * unit), dx = std::llround(-sine * unit);
        const long y0 = std::llround((sign * p.distance * sine + 0.5) * unit), dy = std::llround(cosine * unit);
        for (long t = -reach; t <= reach; ++t) {
            const long column = static_cast<long>(std::floor((x0 + t * dx) / unit));
            const long row = static_cast<long>(std::floor((y0 + t * dy) / unit));
            if (column < 0 || row < 0 || column >= edges.cols || row >= edges.rows)
                continue;
            ++samples;
            supported += edge_near(edges, column, row);
        }
    }
    return samples == 0 ? 0 : static_cast<double>(supported) / samples;
}

// Needs at least one line: for n = 0 the index n / 2 - 1 would wrap round. The empty set has its
// own test, where the measure gives NaN.
double reference_median_support(const cv::Mat& edges, const std::vector<hough_peak>& lines)
{
    std::vector<double> supports;
    for (const hough_peak& p : lines)
        supports.push_back(reference_support(edges, p));
    std::sort(supports.begin(), supports.end());
    const size_t n = supports.size();
    return n % 2 == 1 ? supports[n / 2] : (supports[n / 2 - 1] + supports[n / 2]) / 2;
}

// A null previous means there was no step before, which is not the same as a step without lines:
// null gives NaN for the stable share, an empty list gives 0.
line_quality measure(const std::vector<hough_peak>& lines, const std::vector<hough_peak>* previous,
                     const cv::Mat& edges, line_quality_space& space)
{
    return measure_line_quality(lines, previous, edges, cv::countNonZero(edges), space);
}

// Each pair is angle first, then distance, in the order of hough_peak's fields. 101 votes is just
// past the 100 a line has to exceed.
std::vector<hough_peak> cells(std::initializer_list<std::pair<int, int>> angle_distance)
{
    std::vector<hough_peak> lines;
    for (const auto& [angle, distance] : angle_distance)
        lines.push_back({angle, distance, 101});
    return lines;
}

// The pixels that vote for the cell: where the line's edges lie.
cv::Mat voting_pixels(cv::Size size, const hough_peak& p)
{
    cv::Mat edges(size, CV_8UC1, cv::Scalar(0));
    const double theta = p.angle * degrees_to_radians;
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            if (std::abs(round_to_int(x * std::cos(theta) + y * std::sin(theta))) == p.distance)
                edges.at<unsigned char>(y, x) = 255;
    return edges;
}

// The pixels the viewer paints for the cell.
cv::Mat painted_pixels(cv::Size size, const hough_peak& p)
{
    image_ptr frame = ipl_copy(cv::Mat(size, CV_8UC3, cv::Scalar(0, 0, 0)));
    draw_hough_line(frame.get(), static_cast<unsigned>(p.distance), static_cast<unsigned>(p.angle));
    cv::Mat gray;
    cv::cvtColor(pixels_of(frame.get()), gray, cv::COLOR_BGR2GRAY);
    return gray != 0;
}

// The limits are 5 in distance and 2 in angle, with cases both on a limit and one past it. {10,
// 50} and {14, 50} are 4 degrees apart and still one group, because {12, 53} is within 2 degrees
// and 3 in distance of each.
struct group_case {
    const char* name;
    std::vector<hough_peak> lines;
    int distinct;
};

const group_case group_cases[] = {
    {"one line", cells({{30, 100}}), 1},
    {"0, 5 and 10 apart at one angle: a chain", cells({{30, 100}, {30, 105}, {30, 110}}), 1},
    {"6 apart: two", cells({{30, 100}, {30, 106}}), 2},
    {"a chain of angles 2 apart", cells({{10, 50}, {12, 50}, {14, 50}}), 1},
    {"3 degrees apart: two", cells({{10, 50}, {13, 50}}), 2},
    {"near in angle and distance at once", cells({{10, 50}, {12, 55}}), 1},
    {"two far apart joined through a third", cells({{10, 50}, {14, 50}, {12, 53}}), 1},
    {"round the half turn", cells({{179, 10}, {1, 10}}), 1},
    {"the same cell twice", cells({{5, 5}, {5, 5}}), 1},
    {"distance 0 beside 5", cells({{0, 0}, {0, 5}, {90, 0}}), 2},
    {"two bundles", cells({{40, 200}, {40, 201}, {41, 203}, {100, 600}, {101, 598}, {102, 597}}), 2},
    // From tables wider than the viewer's, the space's own table widening.
    {"copies past the viewer's table", cells({{30, 799}, {30, 804}, {31, 5000}, {32, 5005}}), 2},
    {"at the widest table's last distance", cells({{60, 9994}, {60, 9999}, {61, 9999}}), 1},
};

TEST(LineQuality, DistinctCountsTheGroupsOfNearCopies)
{
    const cv::Mat edges(100, 100, CV_8UC1, cv::Scalar(0));
    line_quality_space space;
    for (const group_case& c : group_cases) {
        const line_quality q = measure(c.lines, nullptr, edges, space);
        EXPECT_EQ(q.distinct, c.distinct) << c.name;
        EXPECT_EQ(q.distinct, reference_groups(c.lines)) << c.name;
        EXPECT_EQ(q.lines, static_cast<int>(c.lines.size())) << c.name;
    }
}

// The limits here are tighter, 2 in distance and 1 in angle. In the case past the viewer's table,
// 800 is 2 from 798 and 4002 is 2 from 4000, while 9999 has no neighbour: 2 of 3 lines are stable.
struct stable_case {
    const char* name;
    std::vector<hough_peak> previous;
    std::vector<hough_peak> lines;
    int stable;
};

const stable_case stable_cases[] = {
    {"the same lines", cells({{40, 100}, {90, 300}}), cells({{40, 100}, {90, 300}}), 2},
    {"moved as far as counts", cells({{40, 100}}), cells({{41, 102}, {39, 98}}), 2},
    {"3 in distance", cells({{40, 100}}), cells({{40, 103}}), 0},
    {"2 in angle", cells({{40, 100}}), cells({{42, 100}}), 0},
    {"round the half turn", cells({{0, 10}}), cells({{179, 11}}), 1},
    {"half of them kept", cells({{10, 10}, {50, 400}}), cells({{10, 11}, {60, 400}}), 1},
    {"past the viewer's table", cells({{40, 798}, {40, 4000}}), cells({{40, 800}, {40, 4002}, {40, 9999}}), 2},
    {"no line the step before", {}, cells({{40, 100}}), 0},
};

TEST(LineQuality, StableCountsTheLinesTheStepBeforeHadNearby)
{
    const cv::Mat edges(100, 100, CV_8UC1, cv::Scalar(0));
    line_quality_space space;
    for (const stable_case& c : stable_cases) {
        const line_quality q = measure(c.lines, &c.previous, edges, space);
        EXPECT_EQ(q.stable_lines, c.stable) << c.name;
        EXPECT_EQ(q.stable_lines, reference_stable(c.lines, c.previous)) << c.name;
        EXPECT_DOUBLE_EQ(q.stable, static_cast<double>(c.stable) / c.lines.size()) << c.name;
    }
}

// Many lines, and the same lines moved: every cell of the table is cleared
// after use, so a measure never sees the lines of the one before.
TEST(LineQuality, StableAndDistinctOfShiftedSetsAgreeWithEveryPairCompared)
{
    cv::RNG rng(4);
    std::vector<hough_peak> before;
    for (int i = 0; i < 1500; ++i)
        before.push_back({rng.uniform(0, 180), rng.uniform(0, 800), 101});
    const cv::Mat edges(50, 50, CV_8UC1, cv::Scalar(0));
    line_quality_space space;
    // The shifts {0, 0}, {1, -2} and {-1, 1} stay within the stable limits, so every line finds at
    // least its own earlier self. {1, 3} and {2, 0} go one past a limit, so mostly chance
    // neighbours are left. Angles wrap round the half turn, while distances are clamped, which can
    // put several lines into one cell.
    for (const auto& [angle_shift, distance_shift] : {std::pair{0, 0}, {1, -2}, {1, 3}, {2, 0}, {-1, 1}}) {
        std::vector<hough_peak> after;
        for (const hough_peak& p : before)
            after.push_back({(p.angle + angle_shift + 180) % 180, std::clamp(p.distance + distance_shift, 0, 799), 101});
        const std::string name = "shifted " + std::to_string(angle_shift) + ", " + std::to_string(distance_shift);
        const line_quality q = measure(after, &before, edges, space);
        EXPECT_EQ(q.stable_lines, reference_stable(after, before)) << name;
        EXPECT_EQ(q.distinct, reference_groups(after)) << name;
        EXPECT_LT(q.distinct, q.lines) << name;
    }
}

// Edge support where the answer is known, against the plain loop: edges
// exactly where a line's edges lie support it whole; where the viewer paints
// it (upside down) they barely touch it.
TEST(LineQuality, EdgeSupportIsWhereTheLinesEdgesLieNotWhereTheyArePainted)
{
    const cv::Size size(320, 240);
    const hough_peak slanted{60, 150, 101}, flat{90, 70, 101}, steep{5, 200, 101}, flat_below{90, 150, 101};
    cv::Mat corner_block(size, CV_8UC1, cv::Scalar(0));
    corner_block(cv::Rect(0, 0, 20, 20)).setTo(255);
    // least and most bound the support where an exact value cannot be expected. The slanted line
    // and its upside-down painting cross near column 92, row 120, so a few samples there do find
    // paint, hence 0.05. The flat line lies in row 70 and is painted in row 240 - 70 = 170, so
    // they never meet and the support is exactly 0.
    struct support_case {
        const char* name;
        cv::Mat edges;
        std::vector<hough_peak> lines;
        double least, most;
    };
    const support_case cases[] = {
        {"on a slanted line's edges", voting_pixels(size, slanted), {slanted}, 0.99, 1},
        {"on a flat line's edges", voting_pixels(size, flat), {flat}, 1, 1},
        {"on a steep line's edges", voting_pixels(size, steep), {steep}, 1, 1},
        {"where the slanted line is painted", painted_pixels(size, slanted), {slanted}, 0, 0.05},
        {"where the flat line is painted", painted_pixels(size, flat), {flat}, 0, 0},
        {"lines through no edge", corner_block, {slanted, flat, steep}, 0, 0},
        {"no edge at all", cv::Mat(size, CV_8UC1, cv::Scalar(0)), {slanted}, 0, 0},
        // Two lines: the median of 1 and 0 is their mean.
        {"one supported, one not", voting_pixels(size, flat), {flat, flat_below}, 0.5, 0.5},
        {"a line of no point in the frame", corner_block, cells({{45, 799}}), 0, 0},
    };
    line_quality_space space;
    for (const support_case& c : cases) {
        const line_quality q = measure(c.lines, nullptr, c.edges, space);
        EXPECT_GE(q.edge_support, c.least) << c.name;
        EXPECT_LE(q.edge_support, c.most) << c.name;
        EXPECT_DOUBLE_EQ(q.edge_support, reference_median_support(c.edges, c.lines)) << c.name;
    }
}

// Every angle of the half turn, each line by itself over sparse random
// edges: its share, sampled on both of its edges and clipped to the frame,
// is the plain loop's, sample for sample.
TEST(LineQuality, EachLinesSupportAgreesAtEveryAngle)
{
    cv::Mat edges(90, 130, CV_8UC1);
    cv::RNG rng(6);
    rng.fill(edges, cv::RNG::UNIFORM, 0, 256);
    edges = edges > 240;
    line_quality_space space;
    // Only past 90 degrees, where the cosine is negative, can the edge at minus the distance enter
    // the frame. Distance 799 lies outside this 130 x 90 frame at every angle, so there both sides
    // have to give 0 for want of samples.
    for (int angle = 0; angle < 180; ++angle)
        for (const int distance : {0, 1, 37, rng.uniform(0, 160), 799}) {
            const std::vector<hough_peak> line{{angle, distance, 101}};
            EXPECT_DOUBLE_EQ(measure(line, nullptr, edges, space).edge_support, reference_support(edges, line[0]))
                << angle << " degrees, " << distance;
        }
}

// A frame whose width leaves alignment bytes in its rows, all of them set:
// they are not the frame, and a line along its last column has no edge.
TEST(LineQuality, AlignmentBytesAreNotEdges)
{
    // A row of 30 bytes is padded to a longer step, and the padding is filled with 255. The block
    // around column 29 would reach column 30, the first padding byte, if it were clipped to the
    // step and not to the width.
    const image_ptr edges = ipl_copy(cv::Mat(20, 30, CV_8UC1, cv::Scalar(0)), 255);
    ASSERT_GT(edges->widthStep, edges->width);
    line_quality_space space;
    const line_quality q = measure_line_quality(cells({{0, 29}}), nullptr, cv::cvarrToMat(edges.get()), 0, space);
    EXPECT_EQ(q.edge_support, 0);
    EXPECT_EQ(q.pixels, 600);
}

// Long straight edges across a frame, and the same a pixel to the right.
std::vector<cv::Mat> crossed_frames()
{
    std::vector<cv::Mat> frames;
    for (int shift = 0; shift < 2; ++shift) {
        cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(30, 30, 30));
        // The generator starts from the same seed for each frame, so both get the same ten lines
        // and only shift differs. Lines of odd i run from top to bottom and move one pixel right;
        // the others run from side to side and, through the integer x * 3 / 4, move down by 0 or
        // 1.
        cv::RNG rng(8);
        for (int i = 0; i < 10; ++i) {
            const cv::Point a(rng.uniform(0, 320) + shift, 0), b(rng.uniform(0, 320) + shift, 239);
            cv::line(frame, i % 2 ? a : cv::Point(0, a.x * 3 / 4), i % 2 ? b : cv::Point(319, b.x * 3 / 4),
                     cv::Scalar(220, 220, 220), 2);
        }
        frames.push_back(frame);
    }
    return frames;
}

// Lines as the viewer finds them in frames with long edges, all four measures
// against the plain loops.
TEST(LineQuality, FoundLinesAgreeWithThePlainLoops)
{
    const std::vector<cv::Mat> frames = crossed_frames();
    std::vector<hough_peak> lines[2];
    cv::Mat edges[2];
    for (int f = 0; f < 2; ++f) {
        const image_ptr frame = ipl_copy(frames[f]);
        IplImage* gray = to_gray(frame.get());
        IplImage* found = canny_edges(gray, edge_threshold1, edge_threshold2, edge_aperture);
        fill_hough_acc(found);
        // hough_acc is shared by both frames, so the peaks have to be taken out before the next
        // frame fills it. edges[f] is read after found is released, so pixels_of has to return
        // pixels that do not belong to found.
        find_peaks(hough_acc, vote_threshold, lines[f]);
        edges[f] = pixels_of(found);
        cvReleaseImage(&found);
        cvReleaseImage(&gray);
    }
    ASSERT_GT(lines[1].size(), 20u);
    line_quality_space space;
    const line_quality q = measure(lines[1], &lines[0], edges[1], space);
    EXPECT_EQ(q.stable_lines, reference_stable(lines[1], lines[0]));
    EXPECT_GT(q.stable_lines, 0);
    EXPECT_EQ(q.distinct, reference_groups(lines[1]));
    EXPECT_DOUBLE_EQ(q.edge_support, reference_median_support(edges[1], lines[1]));
    EXPECT_GT(q.edge_support, 0);
    EXPECT_EQ(q.edge_pixels, cv::countNonZero(edges[1]));
    EXPECT_DOUBLE_EQ(q.edge_density, cv::countNonZero(edges[1]) / (320.0 * 240.0));
}

TEST(LineQuality, EmptyAtTheFirstStepAndWithNoLine)
{
    const cv::Mat edges = voting_pixels(cv::Size(100, 80), {90, 40, 101});
    const std::vector<hough_peak> some = cells({{90, 40}}), none;
    line_quality_space space;

    const line_quality first = measure(some, nullptr, edges, space);
    EXPECT_TRUE(std::isnan(first.stable));
    EXPECT_EQ(first.stable_lines, 0);
    EXPECT_EQ(first.edge_support, 1);

    // Without lines both shares have nothing to divide by and are NaN, although a step before
    // exists; the edge figures do not depend on lines and still hold.
    const line_quality empty = measure(none, &some, edges, space);
    EXPECT_TRUE(std::isnan(empty.stable));
    EXPECT_TRUE(std::isnan(empty.edge_support));
    EXPECT_EQ(empty.distinct, 0);
    EXPECT_EQ(empty.lines, 0);
    EXPECT_EQ(empty.pixels, 8000);
    EXPECT_DOUBLE_EQ(empty.edge_density, cv::countNonZero(edges) / 8000.0);
}

TEST(LineQuality, RefusesCellsOutsideTheTableAndOtherImages)
{
    const cv::Mat edges(50, 50, CV_8UC1, cv::Scalar(0));
    const cv::Mat colour(50, 50, CV_8UC3, cv::Scalar(0, 0, 0));
    line_quality_space space;
    // Each bad cell is tried as a line and as a line of the step before. The second call has no
    // current lines, so the earlier ones have to be checked even when there is nothing to match.
    for (const auto& [angle, distance] : {std::pair{180, 0}, {-1, 0}, {0, most_distances}, {0, -1}}) {
        const std::vector<hough_peak> bad{{angle, distance, 101}};
        EXPECT_THROW(measure(bad, nullptr, edges, space), std::invalid_argument) << angle << ", " << distance;
        EXPECT_THROW(measure({}, &bad, edges, space), std::invalid_argument) << angle << ", " << distance;
    }
    // Calls measure_line_quality directly, because the measure helper would first hand the
    // three-channel image to cv::countNonZero, which accepts one channel and throws an exception
    // of another type.
    EXPECT_THROW(measure_line_quality(cells({{1, 1}}), nullptr, colour, 0, space), std::invalid_argument);
    EXPECT_NO_THROW(measure(cells({{179, most_distances - 1}}), nullptr, edges, space));
}

}  // namespace
