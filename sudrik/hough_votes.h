#pragma once

// The vote count behind fill_hough_acc and what it counts from.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core/core_c.h>

#include "sudrik/simd_kernels.h"

// cos and sin of each of the most_angles whole degrees (k * 0.0174532),
// computed once with the standard library.
const double* vote_cosines();
const double* vote_sines();

// Positions (x, y): byte position and row.
struct point_list {
    std::vector<std::int32_t> xs;
    std::vector<std::int32_t> ys;

    std::size_t size() const { return xs.size(); }
};

// The byte position and row of every non-zero stored byte of an edge image,
// alignment bytes included. Two bytes side by side in a row, or one above
// the other, vote for the same or neighbouring cells at every angle from 0
// to 179 degrees (the sum moves by cos or sin, at most 1, from one to the
// other), so they are kept as a pair, counted with one increment: first the
// pairs along each row, then, of the bytes left, those one above the other.
// The rest are single points.
struct edge_points {
    point_list singles;
    point_list row_pairs;     // the left points: (x, y) and (x + 1, y)
    point_list column_pairs;  // the upper points: (x, y) and (x, y + 1)
    int extent = 0;           // the largest x plus the largest y the image can hold

    std::size_t count() const { return singles.size() + 2 * (row_pairs.size() + column_pairs.size()); }
};

// Replaces points by those of an 8-bit one-channel image.
void collect_edge_points(const IplImage* edges, edge_points& points);

// For each angle k from first_angle up to last_angle (excluded) and each
// point (x, y), one vote in table[k * distances + rho] where
// rho = |round_to_int(x * cos(k) + y * sin(k))|, when rho is below
// `distances` (1 to most_distances: the table's cells a row). Those rows of
// table are overwritten; no other is touched, so angle ranges can be counted
// on different threads. The portable count works each vote in double
// precision; the other works the votes several at a time at the given level
// and gives exactly the same table.
void count_votes_portable(const edge_points& points, int first_angle, int last_angle, int* table, int distances);
void count_votes_simd(simd_level level, const edge_points& points, int first_angle, int last_angle, int* table,
                      int distances);
