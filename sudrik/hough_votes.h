#pragma once

// The vote-counting kernels behind fill_hough_acc and what they count from.
// Both kernels give exactly the same table; the AVX2 one does the arithmetic
// of four edge points at once.

#include <vector>

#include <opencv2/core/core_c.h>

// cos and sin of each of the hough_angles whole degrees (k * 0.0174532),
// computed once with the standard library.
const double* vote_cosines();
const double* vote_sines();

// Replaces xs and ys by the byte position and row of every non-zero stored
// byte of an 8-bit one-channel image, alignment bytes included, row by row.
void collect_edge_points(const IplImage* edges, std::vector<double>& xs, std::vector<double>& ys);

// Adds, for each angle k below hough_angles and each of the count points
// (xs[i], ys[i]), one vote to table[k * hough_distances + rho] where
// rho = |round_to_int(xs[i] * cosines[k] + ys[i] * sines[k])|, when rho is
// below hough_distances. Rows of table below hough_angles are overwritten.
void count_votes_portable(const double* xs, const double* ys, int count, const double* cosines,
                          const double* sines, int* table);
void count_votes_avx2(const double* xs, const double* ys, int count, const double* cosines,
                      const double* sines, int* table);

// Whether this processor runs count_votes_avx2.
bool avx2_available();
