#pragma once

#include <opencv2/core.hpp>

// OpenCV's minimum-eigenvalue corner response over 3 x 3 blocks of 3 x 3
// Sobel gradients, cv::cornerMinEigenVal(gray, response, 3, 3, border), bit
// for bit, for an 8-bit gray image (a view into a larger one too).
//
// OpenCV's box sum of the gradient products, which is most of that function's
// time, converts each float to double and adds three along a row one element
// at a time; here a row's sums are taken a vector at a time, in the same
// order, and the column sums run down each column from row 0 as OpenCV's do,
// so every rounding is the same. The gradients are OpenCV's own Sobel.
// Working buffers are kept for the thread's next call.
void min_eigen_3x3(const cv::Mat& gray, cv::Mat& response, int border = cv::BORDER_DEFAULT);

// OpenCV's Harris response over 3 x 3 blocks of 3 x 3 Sobel gradients,
// cv::cornerHarris(gray, response, 3, 3, k, border), bit for bit, likewise.
void harris_3x3(const cv::Mat& gray, cv::Mat& response, double k, int border = cv::BORDER_DEFAULT);
