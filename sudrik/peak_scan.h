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

// Every cell of a vote table's first rows (of hough_rows x hough_distances)
// with more than above votes, angle by angle and distance by distance, into
// peaks. A caller whose rows past those are all 0 (and above at least 0)
// scans only the rows it counted, with the same peaks.
void find_peaks(const int* table, int above, std::vector<hough_peak>& peaks, int rows = hough_rows);

// Paints the line of each peak, in order, into frame, each line by itself: a
// later line covers an earlier one where they share pixels. Stripes of
// columns are painted on OpenCV's threads.
void paint_lines(IplImage* frame, const std::vector<hough_peak>& peaks);

