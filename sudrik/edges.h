#pragma once

#include <opencv2/core/core_c.h>

// Canny edge image of an 8-bit one-channel image: 8-bit, one channel, the
// image's size, 0 off an edge and non-zero on one; every alignment byte past
// width is 0. The aperture is truncated to an integer. The caller owns the
// result and releases it with cvReleaseImage. An image with another number of
// channels gets a message on standard output and null.
IplImage* canny_edges(const IplImage* image, double threshold1, double threshold2, double aperture);
