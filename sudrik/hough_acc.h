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
// The widest table a pipeline's settings may ask for: 10,000 distances hold
// every line of an 8K frame (7680 x 4320, whose farthest pixel lies 8,810 px
// from the top-left corner), with room to spare. Cells stay below 2^15, as
// the vote count's 16-bit lanes need (sudrik/simd_kernels.h).
constexpr int most_distances = 10000;

extern int hough_acc[hough_rows * hough_distances];

// A vote table's cells and shape: `rows` rows of `distances` cells, the cell
// of angle a and distance d being cells[a * distances + d]. The viewer's is
// hough_acc; a pipeline whose settings ask for another width counts into one
// of its own, of as many rows as it counts.
struct vote_table {
    int* cells = nullptr;
    int rows = hough_rows;
    int distances = hough_distances;
};

// Radians per degree of the line geometry: this literal, not pi / 180.
constexpr double degrees_to_radians = 0.0174532;

// The table width that counts every vote of a frame of width x height pixels:
// one more than the largest distance its pixels can vote for, the distance
// of the corner pixel opposite the origin rounded, since no sum
// x cos + y sin of a pixel of the frame lies farther from 0.
int distances_to_hold(int width, int height);

// Clears hough_acc and counts into it the votes of every non-zero byte of an
// 8-bit one-channel edge image, alignment bytes past width included: a byte
// at position x of row y votes, at each angle k of 0 to 134 degrees, for the
// distance |round_to_int(x cos(k) + y sin(k))| when that is below 800. The
// image is only read. The angles are counted on OpenCV's threads, each
// angle's row by one of them; the table is the same however they share out.
void fill_hough_acc(const IplImage* edges);

struct edge_points;

// The same count into `table`, which the caller owns (hough_acc for the
// viewer, one of its own for any other pipeline), of any width: votes at
// table.distances or more are dropped. The edges are collected into
// `points`, which the caller keeps from image to image so that their memory
// is taken once. Pipelines with tables and points of their own count side by
// side without touching each other. Rows 0 to `angles` - 1 (at most
// most_angles, and at most table.rows) are counted, the table's other rows
// cleared.
void count_hough_votes(const IplImage* edges, edge_points& points, const vote_table& table, int angles = hough_angles);
