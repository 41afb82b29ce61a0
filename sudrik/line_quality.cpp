#include "sudrik/line_quality.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "sudrik/line_renderer.h"

namespace {

constexpr int no_line = -1;
// Samples lie on the pixel grid's squares: pixel (x, y) takes the points
// within half a pixel of it, so the frame is [-0.5, size - 0.5) each way.
constexpr double pixel_half = 0.5;

size_t cell_of(const line_quality_space& s, const hough_peak& p)
{
    return static_cast<size_t>(p.angle) * s.distances + static_cast<size_t>(p.distance);
}

void check_lines(const std::vector<hough_peak>& lines)
{
    for (const hough_peak& p : lines)
        if (p.angle < 0 || p.angle >= line_quality_angles || p.distance < 0 || p.distance >= most_distances)
            throw std::invalid_argument("line quality: a line outside the vote table's cells");
}

// Calls `visit(i)` for every line i held in a cell within `distance` and
// `angle` of `p`, angles counted round the half turn. The table holds every
// distance a line has, so its last column is as far as a near line can lie.
template <class visitor>
void visit_near(const line_quality_space& s, const hough_peak& p, int distance, int angle, visitor visit)
{
    const int first = std::max(0, p.distance - distance);
    const int last = std::min(s.distances - 1, p.distance + distance);
    for (int o = -angle; o <= angle; ++o) {
        const int a = (p.angle + o + line_quality_angles) % line_quality_angles;
        const int* row = s.cells.data() + static_cast<size_t>(a) * s.distances;
        for (int d = first; d <= last; ++d)
            if (row[d] != no_line)
                visit(row[d]);
    }
}

void clear_cells(line_quality_space& s, const std::vector<hough_peak>& lines)
{
    for (const hough_peak& p : lines)
        s.cells[cell_of(s, p)] = no_line;
}

int stable_count(const std::vector<hough_peak>& lines, const std::vector<hough_peak>& previous,
                 line_quality_space& s)
{
    for (const hough_peak& p : previous)
        s.cells[cell_of(s, p)] = 0;
    int stable = 0;
    for (const hough_peak& p : lines) {
        bool near = false;
        visit_near(s, p, stable_distance, stable_angle, [&near](int) { near = true; });
        stable += near;
    }
    clear_cells(s, previous);
    return stable;
}

int root_of(std::vector<int>& parents, int i)
{
    while (parents[i] != i) {
        parents[i] = parents[parents[i]];
        i = parents[i];
    }
    return i;
}

// Each line joins the groups of the lines before it near it, so every near
// pair is joined once the last of the two is placed.
int group_count(const std::vector<hough_peak>& lines, line_quality_space& s)
{
    const int n = static_cast<int>(lines.size());
    s.parents.resize(static_cast<size_t>(n));
    std::iota(s.parents.begin(), s.parents.end(), 0);
    int groups = n;
    for (int i = 0; i < n; ++i) {
        visit_near(s, lines[i], copy_distance, copy_angle, [&](int j) {
            const int a = root_of(s.parents, i), b = root_of(s.parents, j);
            if (a != b) {
                s.parents[b] = a;
                --groups;
            }
        });
        s.cells[cell_of(s, lines[i])] = i;
    }
    clear_cells(s, lines);
    return groups;
}

struct sample_count {
    long samples = 0;
    long supported = 0;
};

// Narrows [lo, hi] to the t at which v0 + t c lies in [-0.5, size - 0.5).
void clip_to(double v0, double c, int size, double& lo, double& hi)
{
    const double low = -pixel_half, high = size - pixel_half;
    if (c == 0) {
        if (v0 < low || v0 >= high)
            hi = lo - 1;
        return;
    }
    const double t1 = (low - v0) / c, t2 = (high - v0) / c;
    lo = std::max(lo, std::min(t1, t2));
    hi = std::min(hi, std::max(t1, t2));
}

// The samples of one of a line's two edges in fixed point, 2^-32 px, so
// that a step along it is exact and a pixel is a shift: sample t is the pixel
// (floor((x0 + t dx) / 2^32), floor((y0 + t dy) / 2^32)), the half pixel of
// the rounding put into x0 and y0 once. The shift of a negative position is
// the arithmetic one, which is floor.
constexpr int position_bits = 32;
constexpr double position_unit = 4294967296.0;  // 2^32

struct edge_walk {
    long x0, y0, dx, dy;

    long column(long t) const { return (x0 + t * dx) >> position_bits; }
    long row(long t) const { return (y0 + t * dy) >> position_bits; }
    bool inside(long t, cv::Size size) const
    {
        const long x = column(t), y = row(t);
        return x >= 0 && y >= 0 && x < size.width && y < size.height;
    }
};

long fixed(double position) { return std::llround(position * position_unit); }

// The first and last t of the walk's samples that lie in the frame. The
// clipping is worked out in double, which rounds, so one sample beyond each of
// its ends is looked at too, and the ends are then moved in to the first and
// last samples in the frame. Every sample between those is in the frame, since
// each coordinate of a sample moves one way along the line. first > last where
// no sample is in the frame.
std::pair<long, long> samples_inside(const edge_walk& walk, double x0, double y0, double dx, double dy,
                                     double reach, cv::Size size)
{
    double lo = -reach, hi = reach;
    clip_to(x0, dx, size.width, lo, hi);
    clip_to(y0, dy, size.height, lo, hi);
    if (lo > hi)
        return {1, 0};
    long first = static_cast<long>(std::ceil(lo)) - 1, last = static_cast<long>(std::floor(hi)) + 1;
    while (first <= last && !walk.inside(first, size))
        ++first;
    while (last >= first && !walk.inside(last, size))
        --last;
    return {first, last};
}

// Counts the samples of one of a line's two edges (`sign` +1 or -1), and those
// with an edge near: from the foot point sign d (cos, sin), a pixel apart
// along (-sin, cos).
void sample_edge(const cv::Mat& near_edges, const hough_line& line, double sign, sample_count& n)
{
    const double x0 = sign * line.distance * line.cos_theta, y0 = sign * line.distance * line.sin_theta;
    const double dx = -line.sin_theta, dy = line.cos_theta;
    const edge_walk walk{fixed(x0 + pixel_half), fixed(y0 + pixel_half), fixed(dx), fixed(dy)};
    const cv::Size size = near_edges.size();
    // No point of the frame is further from the foot point than this.
    const double reach = static_cast<double>(line.distance) + size.width + size.height;
    const auto [first, last] = samples_inside(walk, x0, y0, dx, dy, reach, size);
    if (first > last)
        return;
    const unsigned char* pixels = near_edges.data;
    const size_t row_bytes = near_edges.step;
    long x = walk.x0 + first * walk.dx, y = walk.y0 + first * walk.dy, supported = 0;
    // Unrolled: the loop's own count and jump are a sixth of a sample's work.
#pragma GCC unroll 4
    for (long t = first; t <= last; ++t) {
        const size_t column = static_cast<size_t>(x >> position_bits), row = static_cast<size_t>(y >> position_bits);
        supported += pixels[row * row_bytes + column] != 0;
        x += walk.dx;
        y += walk.dy;
    }
    n.samples += last - first + 1;
    n.supported += supported;
}

double line_support(const cv::Mat& near_edges, const hough_peak& p)
{
    const hough_line line = hough_line_of(static_cast<unsigned>(p.distance), static_cast<unsigned>(p.angle));
    sample_count n;
    sample_edge(near_edges, line, +1, n);
    if (p.distance != 0)
        sample_edge(near_edges, line, -1, n);
    return n.samples == 0 ? 0.0 : static_cast<double>(n.supported) / static_cast<double>(n.samples);
}

double median_of(std::vector<double>& values)
{
    if (values.empty())
        return NAN;
    const auto middle = values.begin() + static_cast<long>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1)
        return *middle;
    return (*std::max_element(values.begin(), middle) + *middle) / 2;
}

double median_support(const std::vector<hough_peak>& lines, const cv::Mat& edges, line_quality_space& s)
{
    if (lines.empty())
        return NAN;
    // The edge image's 3 x 3 maximum: non-zero where any pixel of the
    // neighbourhood is; past the frame's border nothing counts.
    cv::dilate(edges, s.near_edges, cv::Mat());
    s.supports.resize(lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        s.supports[i] = line_support(s.near_edges, lines[i]);
    return median_of(s.supports);
}

}  // namespace

namespace {

// A table at least as wide as the viewer's and wide enough for every
// line's distance: the measures are the same at any such width.
void ready_cells(line_quality_space& space, const std::vector<hough_peak>& lines,
                 const std::vector<hough_peak>* previous)
{
    int distances = std::max(space.distances, hough_distances);
    for (const std::vector<hough_peak>* found : {&lines, previous})
        if (found != nullptr)
            for (const hough_peak& p : *found)
                distances = std::max(distances, p.distance + 1);
    if (distances != space.distances) {
        space.distances = distances;
        space.cells.assign(static_cast<size_t>(line_quality_angles) * distances, no_line);
    }
}

}  // namespace

void measure_stable_lines(const std::vector<hough_peak>& lines, const std::vector<hough_peak>* previous,
                          line_quality& q, line_quality_space& space)
{
    check_lines(lines);
    q.stable_lines = 0;
    q.stable = NAN;
    if (previous == nullptr)
        return;
    check_lines(*previous);
    ready_cells(space, lines, previous);
    q.stable_lines = stable_count(lines, *previous, space);
    if (!lines.empty())
        q.stable = static_cast<double>(q.stable_lines) / static_cast<double>(lines.size());
}

line_quality measure_line_quality(const std::vector<hough_peak>& lines, const std::vector<hough_peak>* previous,
                                  const cv::Mat& edges, long edge_pixels, line_quality_space& space)
{
    if (edges.type() != CV_8UC1 || edges.empty())
        throw std::invalid_argument("line quality: the edge image must be 8-bit, one channel");
    line_quality q;
    q.lines = static_cast<int>(lines.size());
    measure_stable_lines(lines, previous, q, space);
    ready_cells(space, lines, nullptr);
    q.distinct = group_count(lines, space);
    q.edge_support = median_support(lines, edges, space);
    q.edge_pixels = edge_pixels;
    q.pixels = static_cast<long>(edges.cols) * edges.rows;
    q.edge_density = static_cast<double>(edge_pixels) / static_cast<double>(q.pixels);
    return q;
}
