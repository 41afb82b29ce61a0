#pragma once

#include <opencv2/core/core_c.h>

// The vote table: one row per angle in whole degrees, one column per distance
// in pixels; the cell of angle a and distance d is hough_acc[a * hough_distances + d].
constexpr int hough_rows = 360;
constexpr int hough_distances = 800;
// Only the first rows are counted into: angles 0 to 134 degrees, or, where
// a pipeline's settings say so, up to most_angles - 1.
constexpr int hough_angles = 135;
constexpr int most_angles = 180;

extern int hough_acc[hough_rows * hough_distances];

// Radians per degree of the line geometry: this literal, not pi / 180.
constexpr double degrees_to_radians = 0.0174532;

// Clears hough_acc and counts into it the votes of every non-zero byte of an
// 8-bit one-channel edge image, alignment bytes past width included: a byte
// at position x of row y votes, at each angle k of 0 to 134 degrees, for the
// distance |round_to_int(x cos(k) + y sin(k))| when that is below 800. The
// image is only read. The angles are counted on OpenCV's threads, each
// angle's row by one of them; the table is the same however they share out.
void fill_hough_acc(const IplImage* edges);

struct edge_points;

// The same count into `table`, a vote table of hough_rows x hough_distances
// cells that the caller owns (hough_acc for the viewer, one of its own for any
// other pipeline), collecting the edges into `points`, which the caller keeps
// from image to image so that their memory is taken once. Pipelines with
// tables and points of their own count side by side without touching each
// other. Rows 0 to `angles` - 1 (at most most_angles) are counted, the others
// cleared.
void count_hough_votes(const IplImage* edges, edge_points& points, int* table, int angles = hough_angles);
