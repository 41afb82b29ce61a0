#pragma once

#include <opencv2/core/core_c.h>

// Room of each corner array, in points.
constexpr int corner_capacity = 500;

// Finds the strong corners of an 8-bit gray image into corners. On entry
// *count is the most corners wanted, 0 meaning as many as the array holds;
// on return it is the number found. eig_image and temp_image are 32-bit float
// work images of the gray image's size.
void detect_corners(const IplImage* gray, IplImage* eig_image, IplImage* temp_image,
                    CvPoint2D32f* corners, int* count);

// Sets the pixel of each of the first *count corners to 255 in an 8-bit gray
// image. Corners must lie inside the image.
void mark_corners_gray(IplImage* image, const CvPoint2D32f* corners, const int* count);

// Paints the pixel of each of the first *count corners pure green in an 8-bit
// blue-green-red image and draws a circle of radius 3 around it in the given
// colour. Corners must lie inside the image.
void mark_corners_color(IplImage* image, const CvPoint2D32f* corners, const int* count,
                        double blue, double green, double red);

// Harris response of the gray image (copied into harris_input, 8-bit) into
// harris_response, and its inverted threshold map into harris_map: 0 where
// the response exceeds the threshold, 255 elsewhere. The three outputs have
// the gray image's size; the last two are 32-bit float.
void compute_harris_map(const IplImage* gray, IplImage* harris_input,
                        IplImage* harris_response, IplImage* harris_map);
