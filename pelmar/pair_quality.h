#pragma once

// How far one pair's corners are the same points of the scene, judged by
// where the scene moved between its frames A and B: A's corners carried into
// B by OpenCV's pyramidal Lucas-Kanade flow (cv::calcOpticalFlowPyrLK:
// window 21 x 21, 3 pyramid levels above the image, 30 iterations or a step
// of 0.01 px, OpenCV's other defaults), each checked by the flow back from B.
// Every fraction is kept with its numerator and denominator:
//
//   tracked          A's corners whose flow into B and flow back both report
//                    the point found, and whose flow back ends within 1.0 px
//                    (Euclidean) of the corner it started from.
//   repeatability    repeated / tracked: the tracked corners with a corner of
//                    B within 2.0 px of the carried position. Empty (NaN)
//                    where none is tracked.
//   match_precision  matches_true / matches_tracked: of the step's matches
//                    whose A corner is tracked, those whose B corner lies
//                    within 2.0 px of the carried position, that is, the
//                    circled pairs that are one point of the scene. Empty
//                    (NaN) where there is none.
//   coverage         cells_covered / 64: the cells of an 8 x 8 grid over A
//                    (column floor(8 x / width), row floor(8 y / height))
//                    that hold at least one corner of A.
//
// "Within" takes the bound in: a point exactly 2.0 px away counts. Distances
// are worked in double from the points' float coordinates.
//
// The images are the two gray images the corners were detected on, as they
// were before the viewer marked A's corners white in its gray1 (pair_step's
// gray1 is the marked one; the matcher reads it so, and match_precision
// judges its matches as they are, whatever they were made from). The flow
// follows the scene, and the marks are not of it: a white pixel at every
// corner of A and at none of B sits in the middle of each window the flow
// compares, pulling it off the point's true place in B.

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include "pelmar/matcher.h"

// The flow, as OpenCV's own calls name its parameters.
constexpr int flow_window_side = 21;
constexpr int flow_max_level = 3;
constexpr int flow_iterations = 30;
constexpr double flow_epsilon = 0.01;
// A corner is tracked where the flow back ends this close to it, in pixels.
constexpr double flow_back_tolerance = 1.0;
// A corner of B, or a match's corner in B, is the carried corner where it lies
// within this distance of it, in pixels.
constexpr double same_point_distance = 2.0;
// The grid whose cells coverage counts: this many cells a side.
constexpr int coverage_grid_side = 8;
constexpr int coverage_cells = coverage_grid_side * coverage_grid_side;

struct pair_quality {
    int corners = 0;          // A's corners measured
    int tracked = 0;
    int repeated = 0;
    int matches_tracked = 0;
    int matches_true = 0;
    int cells_covered = 0;
    double repeatability = NAN;
    double match_precision = NAN;
    double coverage = 0;
};

// The flow's buffers, kept from pair to pair. Left to itself, OpenCV's flow
// builds both images' pyramids and derivatives afresh at every call (megabytes
// a pair); here each is built once, for both the flow there and the flow back.
// After a measure, for each of the first `corners` corners, `carried[i]` is
// A's corner i carried into B and `tracked[i]` whether it is tracked.
struct pair_quality_space {
    std::vector<cv::Mat> pyramid1;  // A's levels, each with its derivatives
    std::vector<cv::Mat> pyramid2;  // B's
    std::vector<cv::Point2f> starts;
    std::vector<cv::Point2f> carried;
    std::vector<cv::Point2f> returned;
    std::vector<unsigned char> found_there;
    std::vector<unsigned char> found_back;
    std::vector<float> errors;
    std::vector<unsigned char> tracked;
    std::vector<cv::Point2f> corners2_by_x;  // B's corners, in order of x
};

// The measures of a pair. `gray1` and `gray2` are the unmarked 8-bit gray
// images of A and B, of one size; the first `count1` corners of A (`corners1`)
// and `count2` of B (`corners2`) are the counts the step keeps; `matches` are
// the step's matches, whose indices are into those corners. Worked in `space`,
// which the caller keeps; the flow runs on OpenCV's threads. Images of another
// kind or of two sizes, or a match outside the counts, throw
// std::invalid_argument.
pair_quality measure_pair_quality(const cv::Mat& gray1, const cv::Mat& gray2, const CvPoint2D32f* corners1,
                                  int count1, const CvPoint2D32f* corners2, int count2,
                                  const std::vector<corner_match>& matches, pair_quality_space& space);
