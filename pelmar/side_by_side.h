#pragma once

#include <opencv2/core/core_c.h>

// Shows left and right, two 8-bit 3-channel images of the same size, next to
// each other in the named window. The inputs are only read; the composed
// image is made and released within the call.
void show_side_by_side(const char* name, const IplImage* left, const IplImage* right);
