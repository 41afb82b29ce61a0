#pragma once

// The vote count behind fill_hough_acc and what it counts from.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core/core_c.h>

#include "sudrik/simd_kernels.h"

// cos and sin of each of the hough_angles whole degrees (k * 0.0174532),
// computed once with the standard library.
const double* vote_cosines();
const double* vote_sines();

// The byte position and row of every non-zero stored byte of an edge image,
// alignment bytes included, row by row. Two bytes side by side in a row, the
// first not itself the second of a pair, are kept as one pair: at every
// angle from 0 to 134 degrees their cells are equal or neighbours (the sum
// moves by cos, at most 1, from one to the next), so a pair is counted with
// one increment. The rest are single points.
struct edge_points {
    std::vector<std::int32_t> xs;  // single points
    std::vector<std::int32_t> ys;
    std::vector<std::int32_t> pair_xs;  // the left points of pairs: (x, y) and (x + 1, y)
    std::vector<std::int32_t> pair_ys;
    int extent = 0;  // the largest x plus the largest y the image can hold

    std::size_t count() const { return xs.size() + 2 * pair_xs.size(); }
};

// Replaces points by those of an 8-bit one-channel image.
void collect_edge_points(const IplImage* edges, edge_points& points);

// For each angle k from first_angle up to last_angle (excluded) and each
// point (x, y), one vote in table[k * hough_distances + rho] where
// rho = |round_to_int(x * cos(k) + y * sin(k))|, when rho is below
// hough_distances. Those rows of table are overwritten; no other is touched,
// so angle ranges can be counted on different threads. The portable count
// works each vote in double precision; the other works the votes several at
// a time at the given level and gives exactly the same table.
void count_votes_portable(const edge_points& points, int first_angle, int last_angle, int* table);
void count_votes_simd(simd_level level, const edge_points& points, int first_angle, int last_angle,
                      int* table);
