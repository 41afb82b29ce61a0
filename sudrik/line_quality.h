#pragma once

// How far one frame's lines are lines of the scene, and how many of them are
// copies of one another. A line is a vote-table cell (angle a in whole
// degrees, distance d in pixels); two lines are near where their distances
// differ by at most a given number of pixels and their angles by at most a
// given number of degrees, angles counted round the half turn (179 and 0 are
// 1 apart: a cell stands for both lines x cos a + y sin a = +d and -d, which
// at a + 180 are the same two).
//
//   stable        stable_lines / lines: the frame's lines with a line of the
//                 step before within 2 in distance and 1 in angle. Empty
//                 (NaN) at the first step, and where the frame has no line.
//   distinct      the groups the lines form when every two lines within 5
//                 in distance and 2 in angle are joined, and so every chain
//                 of such neighbours: the lines that are not near-copies.
//   edge_support  the median over the frame's lines of each line's share of
//                 samples with an edge pixel in their 3 x 3 neighbourhood
//                 (the neighbourhood clipped to the frame). A line is sampled
//                 where its edges lie, not where the viewer paints it (upside
//                 down): on x cos a + y sin a = +d and on x cos a + y sin a =
//                 -d (once where d is 0), as the vote counts both, with the
//                 viewer's angle factor (degrees_to_radians). Each is walked
//                 from its foot point (x0, y0) = d (cos a, sin a), or its
//                 opposite, along (-sin a, cos a): sample t, for every whole
//                 number t, is the pixel (floor(x + 0.5), floor(y + 0.5)) of
//                 the point t pixels along, and counts where that pixel is in
//                 the frame (the walk is clipped to the frame beforehand). The
//                 points are worked in fixed point, 2^-32 px, so that a step
//                 is exact: x + 0.5 = (round((x0 + 0.5) 2^32) + t round(-sin a
//                 2^32)) / 2^32, and y likewise, within 10^-5 px of the line
//                 in any frame up to 8K. A line with no sample in the frame has a share of
//                 0: no edge of the frame supports it. With an even number of
//                 lines the median is the mean of the middle two. Empty (NaN)
//                 where the frame has no line.
//   edge_density  edge_pixels / pixels: the frame's edge pixels over its
//                 pixels.

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "sudrik/peak_scan.h"

// Near enough for a line to be the same line a step later.
constexpr int stable_distance = 2;
constexpr int stable_angle = 1;
// Near enough for two lines of a frame to be copies of one line.
constexpr int copy_distance = 5;
constexpr int copy_angle = 2;
// The angles a line may have, whole degrees from 0: the half turn.
constexpr int line_quality_angles = most_angles;

struct line_quality {
    int lines = 0;
    int stable_lines = 0;
    double stable = NAN;
    int distinct = 0;
    double edge_support = NAN;
    long edge_pixels = 0;
    long pixels = 0;
    double edge_density = 0;
};

// What the measures work in, kept from frame to frame: a table of every
// (angle, distance) cell holding the line found there (or none), cleared
// after each use line by line; the groups' parents; the edge image dilated
// 3 x 3, so a sample's neighbourhood is one read; each line's support.
struct line_quality_space {
    std::vector<int> cells;
    int distances = 0;  // the cells' width: the viewer's table's, or a wider one's
    std::vector<int> parents;
    cv::Mat near_edges;
    std::vector<double> supports;
};

// The measures of a frame, from its `lines` (cells of 0 to 179 degrees and 0
// to most_distances - 1 pixels, as the peak scan gives them), the step before's lines
// (`previous`, null at the first step), its edge image `edges` (8-bit, one
// channel, the frame's size; a view of an IplImage's pixels made by
// cv::cvarrToMat leaves its alignment bytes out) and its count of edge pixels.
// Worked in `space`, on this thread. A line outside those cells, or an edge
// image of another kind, throws std::invalid_argument.
line_quality measure_line_quality(const std::vector<hough_peak>& lines, const std::vector<hough_peak>* previous,
                                  const cv::Mat& edges, long edge_pixels, line_quality_space& space);

// stable alone, into q (its stable_lines and stable; lines and previous as
// above): for a run whose frames are worked side by side, each measured
// without the step before and this part worked in order. Only the space's
// table of cells is used.
void measure_stable_lines(const std::vector<hough_peak>& lines, const std::vector<hough_peak>* previous,
                          line_quality& q, line_quality_space& space);
