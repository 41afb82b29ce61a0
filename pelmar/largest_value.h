#pragma once

#include <opencv2/core.hpp>

// The largest value of a 32-bit float image of one channel (its rows may be a
// view's, not packed), as cv::minMaxLoc gives it as its maximum. OpenCV's
// function walks a view of a few columns row by row through its generic
// iterator, which costs the corner viewer a tenth of its processor time; a
// plain walk gives the same value. Where the image holds a NaN, which OpenCV's
// vector code (chosen for the processor it runs on) passes over in its own
// way, OpenCV's own function gives the answer.
double largest_value(const cv::Mat& image);

// One row of the walk largest_value makes: raises `largest` to the largest of
// the `count` values at `row`. Returns false where one of them is NaN;
// largest_value's answer for the image is then OpenCV's.
bool largest_in_row(const float* row, int count, float& largest);
