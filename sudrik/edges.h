#pragma once

#include <opencv2/core/core_c.h>

#include "sudrik/canny.h"
#include "sudrik/line_settings.h"

// Canny edge image of an 8-bit one-channel image: 8-bit, one channel, the
// image's size, 0 off an edge and non-zero on one; every alignment byte past
// width is 0. The aperture is truncated to an integer. The caller owns the
// result and releases it with cvReleaseImage. An image with another number of
// channels gets a message on standard output and null.
IplImage* canny_edges(const IplImage* image, double threshold1, double threshold2, double aperture);

// The same edges into `edges`, an 8-bit one-channel image of the image's size
// that the caller owns, worked in `space`, which the caller keeps from frame
// to frame. Only the pixels are written: alignment bytes keep what they hold
// (fit_image clears them when it makes the image). An 8-bit one-channel image
// with the aperture 3 is worked by canny_into, on this thread; any other by
// OpenCV's cvCanny.
void canny_edges_into(const IplImage* image, IplImage* edges, double threshold1, double threshold2,
                      double aperture, canny_space& space);

// The same with the settings' thresholds, aperture and gradient norm, as
// OpenCV's Canny takes them.
void canny_edges_into(const IplImage* image, IplImage* edges, const line_settings& settings, canny_space& space);
