#pragma once

// The line viewer's vote count and painting for pictures that a caller
// holds as plain arrays (as numpy holds them), with any row and column
// stride: the same count and the same painting the viewer's pipeline runs.

#include <cstddef>
#include <vector>

#include <opencv2/core/core_c.h>

#include "sudrik/line_settings.h"

// The counted rows of the vote table of an edge picture: `angles` rows of
// `distances` counts, angle by angle. The picture is `rows` x `columns`
// bytes, every non-zero byte an edge, the byte of row r and column c being
// pixels[r * row_step + c * column_step]. Counted as fill_hough_acc counts an
// image of exactly those bytes, with no alignment bytes of its own, into a
// table of that width.
std::vector<int> hough_votes_of(const unsigned char* pixels, int rows, int columns, std::ptrdiff_t row_step,
                                std::ptrdiff_t column_step, int angles = hough_angles,
                                int distances = hough_distances);

// Paints into `frame`, an 8-bit blue-green-red image, the line of every cell
// of `votes` (`angles` x `distances` counts) with more votes than `above`
// (by default the viewer's vote threshold), in the order of the viewer's scan,
// as the viewer paints them.
void paint_lines_of_votes(IplImage* frame, const int* votes, int angles = hough_angles,
                          int distances = hough_distances, int above = vote_threshold);
