#pragma once

// Plain implementations of the line viewer's vote count and line painting,
// written straight from the rules, for comparing the fast code against.

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

// Votes of every non-zero stored byte of an 8-bit one-channel image (all
// widthStep bytes of a row), at angles 0 to angles - 1, as a table of 360
// rows of `distances` cells (those at a distance of `distances` or more
// dropped); cos and sin are computed at each vote.
std::vector<int> reference_votes(const IplImage* edges, int angles = 135, int distances = 800);

// Paints the line of (distance, angle) into an 8-bit 3-channel picture.
void reference_line(cv::Mat& frame, unsigned distance, unsigned angle);

// What the line viewer must show in "video" for a frame: its lines painted
// for every cell above 100 votes of the Canny edges of its gray image.
cv::Mat reference_lines_frame(const cv::Mat& frame, cv::Mat* edges_out = nullptr);
