#pragma once

#include <opencv2/core/core_c.h>

// Paints into frame the line of every cell of hough_acc that holds more than
// 100 votes, angle by angle and distance by distance, each line by itself: a
// later line covers an earlier one where they share pixels.
void paint_peaks(IplImage* frame);
