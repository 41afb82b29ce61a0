#pragma once

#include <vector>

#include <opencv2/core/core_c.h>

#include "sudrik/hough_acc.h"

// A cell of a vote table that is drawn.
struct hough_peak {
    int angle;
    int distance;
    int votes;
};

// Puts into `peaks` every cell with more than `above` votes among the first
// `rows` rows of a vote table of `distances` cells a row (hough_acc's by
// default), angle by angle and distance by distance. A caller whose rows
// past those are all 0 (with `above` at least 0) scans only the rows it
// counted and gets the same peaks.
void find_peaks(const int* table, int above, std::vector<hough_peak>& peaks, int rows = hough_rows,
                int distances = hough_distances);

// Paints the line of each peak into `frame`, in order, each line by itself: a
// later line covers an earlier one where they share pixels. Stripes of columns
// are painted on OpenCV's threads.
void paint_lines(IplImage* frame, const std::vector<hough_peak>& peaks);

