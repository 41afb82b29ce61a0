#pragma once

#include <opencv2/core/core_c.h>

// Gray image of an 8-bit blue-green-red frame, of the frame's size. The
// conversion weighs the frame's first byte as red and its third as blue.
// The caller owns the result and releases it with cvReleaseImage.
IplImage* to_gray(const IplImage* frame);

// The same conversion into gray, an 8-bit one-channel image of the frame's
// size that the caller owns.
void to_gray_into(const IplImage* frame, IplImage* gray);
