#pragma once

#include <opencv2/core/core_c.h>

#include "common/image.h"

// The image the window "video4" shows: the pair's two frames side by side,
// the first in columns 0 to width - 1, the second from column width on. The
// frames are read straight into its halves and marked there, so it is never
// put together by copying.
struct pair_image {
    owned_image for_print;  // 2 x width by height, 8-bit, 3 channels
    IplImage ramec1;        // header viewing the left half
    IplImage ramec2;        // header viewing the right half
};

// Sizes the image for frames of frame_size, keeping its buffer when it fits,
// and points the two half headers into it. Each half is an image of
// frame_size of its own: whatever draws into one stays inside it.
void fit_pair_image(pair_image& image, CvSize frame_size);
