#pragma once

#include <opencv2/core/core_c.h>

// Gray image of an 8-bit blue-green-red frame, of the frame's size. The
// conversion weighs the frame's first byte as red and its third as blue.
// The caller owns the result and releases it with cvReleaseImage.
IplImage* to_gray(const IplImage* frame);
