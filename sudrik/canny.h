#pragma once

// OpenCV's Canny for 8-bit one-channel images with the 3 x 3 Sobel aperture,
// edge for edge, worked on the caller's thread: the gradient, its size and
// the thinning to local maxima are done a row at a time over a few rows of
// buffers, then the weak edges touching strong ones are followed from a
// stack. Each of SSE2, AVX2 and AVX-512 has its version, made from one
// source (canny_kernels.inc); all give the same edges.

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "sudrik/simd_kernels.h"

// What the edges are worked in, kept by the caller from frame to frame so
// that a call of the same size allocates nothing.
struct canny_space {
    std::vector<unsigned char> source_rows;  // three rows, their ends repeated
    std::vector<std::int32_t> gradient_rows;  // x and y gradients of two rows, sizes of three, a row of 0s
    // A byte a pixel, with a border one pixel wide all round: 1 for no edge, 2
    // for an edge, 0 for a weak edge, which is an edge only where joined to
    // one.
    std::vector<unsigned char> map;
    std::vector<std::int32_t> stack;  // edges whose neighbours are still to be looked at
};

// The two whole-number bounds Canny compares the gradient's size with, made
// from its thresholds as OpenCV makes them: swapped when the first is the
// larger, capped at 32767 and squared for the L2 norm, then taken down to a
// whole number (where that is no int, to what x86's conversion makes of it).
struct canny_bounds {
    int low;
    int high;
};
canny_bounds canny_bounds_of(double threshold1, double threshold2, bool l2_gradient);

// Whether canny_into stands in for cv::Canny with this aperture on an image
// of this type and size.
bool canny_covers(int type, cv::Size size, int aperture);

// Writes into `edges` (8-bit, one channel, `gray`'s size, already made) what
// cv::Canny(gray, edges, threshold1, threshold2, 3, l2_gradient) gives, for
// `gray` of type CV_8UC1 with any row step; only the pixels of `edges` are
// written. Worked at the given `level`, or without one at the processor's
// best.
void canny_into(simd_level level, const cv::Mat& gray, cv::Mat& edges, double threshold1, double threshold2,
                bool l2_gradient, canny_space& space);
inline void canny_into(const cv::Mat& gray, cv::Mat& edges, double threshold1, double threshold2, bool l2_gradient,
                       canny_space& space)
{
    canny_into(best_simd_level(), gray, edges, threshold1, threshold2, l2_gradient, space);
}
