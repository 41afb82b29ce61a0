/*
 * Judges a pair's corners and matches against optical flow, which serves as the reference for
 * where each corner of the first image went. The first image's corners are tracked into the second
 * and back, and those that return near their start are kept. The kept ones then show how many
 * corners were found again and how many matches agree with the flow; coverage needs no flow and
 * counts grid cells holding a corner. The tracking must run first, because the later counts read
 * the marks and positions it leaves in the shared space.
 */
#include "pelmar/pair_quality.h"

#include <algorithm>
#include <bitset>
#include <stdexcept>

#include <opencv2/video/tracking.hpp>

namespace {

const cv::Size flow_window(flow_window_side, flow_window_side);
const cv::TermCriteria flow_criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, flow_iterations,
                                     flow_epsilon);

double squared_distance(cv::Point2f a, cv::Point2f b)
{
    const double dx = static_cast<double>(a.x) - b.x;
    const double dy = static_cast<double>(a.y) - b.y;
    return dx * dx + dy * dy;
}

// The limit itself counts as within: at distance 2, an offset of (0, 2) gives 4 <= 4.
bool within(cv::Point2f a, cv::Point2f b, double distance)
{
    return squared_distance(a, b) <= distance * distance;
}

// The measuring loop indexes the tracked marks and the second image's corners by these numbers
// unchecked, so a bad match has to be stopped here.
void check_inputs(const cv::Mat& gray1, const cv::Mat& gray2, int count1, int count2,
                  const std::vector<corner_match>& matches)
{
    if (gray1.type() != CV_8UC1 || gray2.type() != CV_8UC1 || gray1.empty() || gray1.size() != gray2.size())
        throw std::invalid_argument("pair quality: the gray images must be 8-bit, one channel, of one size");
    for (const corner_match& m : matches)
        if (m.corner1 < 0 || m.corner1 >= count1 || m.corner2 < 0 || m.corner2 >= count2)
            throw std::invalid_argument("pair quality: a match names a corner past the counts");
}

// Carries A's corners into B and back, building each pyramid once for both
// passes. Returns the number tracked, and marks the tracked ones in
// `s.tracked`.
int carry_corners(const cv::Mat& gray1, const cv::Mat& gray2, const CvPoint2D32f* corners1, int count1,
                  pair_quality_space& s)
{
    s.starts.resize(static_cast<size_t>(count1));
    for (int i = 0; i < count1; ++i)
        s.starts[i] = cv::Point2f(corners1[i].x, corners1[i].y);
    // The space is reused between calls, so the marks are reset; their size also sets how far
    // repeated_corners loops.
    s.tracked.assign(static_cast<size_t>(count1), 0);
    if (count1 == 0) {
        s.carried.clear();
        return 0;
    }
    constexpr bool with_derivatives = true;
    cv::buildOpticalFlowPyramid(gray1, s.pyramid1, flow_window, flow_max_level, with_derivatives);
    cv::buildOpticalFlowPyramid(gray2, s.pyramid2, flow_window, flow_max_level, with_derivatives);
    cv::calcOpticalFlowPyrLK(s.pyramid1, s.pyramid2, s.starts, s.carried, s.found_there, s.errors, flow_window,
                             flow_max_level, flow_criteria);
    // The way back starts from the carried positions with the pyramids swapped, so a corner
    // followed faithfully returns to its own start.
    cv::calcOpticalFlowPyrLK(s.pyramid2, s.pyramid1, s.carried, s.returned, s.found_back, s.errors, flow_window,
                             flow_max_level, flow_criteria);
    int tracked = 0;
    for (int i = 0; i < count1; ++i) {
        s.tracked[i] = s.found_there[i] && s.found_back[i] && within(s.returned[i], s.starts[i], flow_back_tolerance);
        tracked += s.tracked[i];
    }
    return tracked;
}

// Whether a corner of B lies within same_point_distance of `p`. `by_x` holds
// B's corners sorted by x, so only those in the strip of x around `p` are
// looked at.
bool corner_near(const std::vector<cv::Point2f>& by_x, cv::Point2f p)
{
    // Searching by x alone needs the list sorted by x. With a distance of 3 and p.x at 100,
    // corners from x 97 to 103 get the full distance test.
    const auto first = std::lower_bound(by_x.begin(), by_x.end(), static_cast<double>(p.x) - same_point_distance,
                                        [](cv::Point2f c, double x) { return c.x < x; });
    for (auto c = first; c != by_x.end() && c->x <= static_cast<double>(p.x) + same_point_distance; ++c)
        if (within(*c, p, same_point_distance))
            return true;
    return false;
}

int repeated_corners(const CvPoint2D32f* corners2, int count2, pair_quality_space& s)
{
    s.corners2_by_x.resize(static_cast<size_t>(count2));
    for (int j = 0; j < count2; ++j)
        s.corners2_by_x[j] = cv::Point2f(corners2[j].x, corners2[j].y);
    // Sorts a copy, because the matches refer to corners2 by its original order.
    std::sort(s.corners2_by_x.begin(), s.corners2_by_x.end(),
              [](cv::Point2f a, cv::Point2f b) { return a.x < b.x; });
    int repeated = 0;
    // Counts corners of the first image, so two that land by the same corner of the second both
    // count, and the sum never exceeds the number tracked.
    for (size_t i = 0; i < s.tracked.size(); ++i)
        repeated += s.tracked[i] && corner_near(s.corners2_by_x, s.carried[i]);
    return repeated;
}

// Clamping keeps a coordinate on or past the border in an edge cell: with 8 cells over 640 pixels,
// 640 gives 8 and becomes 7, while -0.5 gives -1 and becomes 0.
int grid_cell(float coordinate, int size)
{
    const int cell = static_cast<int>(std::floor(coverage_grid_side * static_cast<double>(coordinate) / size));
    return std::clamp(cell, 0, coverage_grid_side - 1);
}

int covered_cells(const CvPoint2D32f* corners, int count, cv::Size size)
{
    std::bitset<coverage_cells> covered;
    for (int i = 0; i < count; ++i)
        covered.set(grid_cell(corners[i].y, size.height) * coverage_grid_side + grid_cell(corners[i].x, size.width));
    return static_cast<int>(covered.count());
}

// NaN keeps "nothing to measure" apart from a true 0; it compares unequal even to itself, so test
// it with isnan.
double fraction_or_empty(int part, int whole)
{
    return whole == 0 ? NAN : static_cast<double>(part) / whole;
}

}  // namespace

pair_quality measure_pair_quality(const cv::Mat& gray1, const cv::Mat& gray2, const CvPoint2D32f* corners1,
                                  int count1, const CvPoint2D32f* corners2, int count2,
                                  const std::vector<corner_match>& matches, pair_quality_space& space)
{
    check_inputs(gray1, gray2, count1, count2, matches);
    pair_quality q;
    q.corners = count1;
    q.tracked = carry_corners(gray1, gray2, corners1, count1, space);
    q.repeated = repeated_corners(corners2, count2, space);
    // A match whose first corner was not tracked counts neither for nor against: of 10 matches
    // with 8 tracked and 6 true, the precision is 6 / 8 = 0.75.
    for (const corner_match& m : matches) {
        if (!space.tracked[m.corner1])
            continue;
        ++q.matches_tracked;
        const cv::Point2f b(corners2[m.corner2].x, corners2[m.corner2].y);
        q.matches_true += within(space.carried[m.corner1], b, same_point_distance);
    }
    q.cells_covered = covered_cells(corners1, count1, gray1.size());
    q.repeatability = fraction_or_empty(q.repeated, q.tracked);
    q.match_precision = fraction_or_empty(q.matches_true, q.matches_tracked);
    q.coverage = static_cast<double>(q.cells_covered) / coverage_cells;
    return q;
}
