#pragma once

#include <opencv2/core.hpp>

// OpenCV's corner responses over 3 x 3 blocks of 3 x 3 Sobel gradients of an
// 8-bit gray image (a view into a larger one too), bit for bit.
//
// OpenCV's box sum of the gradient products, which is most of those
// functions' time, converts each float to double and adds three along a row
// one element at a time; here a row's sums are taken a vector at a time, in
// the same order, and the column sums run down each column from row 0 as
// OpenCV's do, so every rounding is the same. The gradients are OpenCV's own
// Sobel. The rows' working buffers are kept for the thread's next call.
//
// Each function makes `response` gray's size and of type CV_32FC1 where it is
// not, and writes only the columns given in `columns`, each with the value a
// call over the whole image gives it, so that threads can work stripes of
// columns side by side. Each returns the largest value of the columns it
// wrote, as largest_value gives it, taken from each row while the row is at
// hand.

// The instruction sets the row loops are compiled for; every set gives the
// same values. A call uses the best set the processor has unless `level` says
// otherwise (the tests try each set the processor has).
enum class block_level { baseline, avx2, avx512 };
block_level best_block_level();

// cv::cornerMinEigenVal(gray, response, 3, 3, border).
double min_eigen_3x3(const cv::Mat& gray, cv::Mat& response, int border = cv::BORDER_DEFAULT,
                     cv::Range columns = cv::Range::all(), block_level level = best_block_level());

// cv::cornerHarris(gray, response, 3, 3, k, border).
double harris_3x3(const cv::Mat& gray, cv::Mat& response, double k, int border = cv::BORDER_DEFAULT,
                  cv::Range columns = cv::Range::all(), block_level level = best_block_level());
