#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

// Room of each corner array, in points.
constexpr int corner_capacity = 500;

// What one corner detector keeps from frame to frame: the corner measure of
// every pixel and the candidate lists, one per band of rows.
struct corner_workspace {
    cv::Mat eig;
    std::vector<std::vector<std::uint64_t>> candidates;
};

// Finds the strong corners of an 8-bit gray image into corners, exactly as
// OpenCV's good-features detector does with the minimum-eigenvalue measure,
// block size 3, quality level 0.1 and a minimum distance of 10 pixels, but
// with the work spread over OpenCV's threads. On entry *count is the most
// corners wanted, 0 meaning as many as the array holds; on return it is the
// number found, strongest first.
void detect_corners(const IplImage* gray, corner_workspace& work, CvPoint2D32f* corners, int* count);

// One detection of several worked together, as detect_corners does each.
struct corner_request {
    const IplImage* gray;
    corner_workspace* work;
    CvPoint2D32f* corners;
    int* count;
};

// The detections of count requests at once: OpenCV runs a parallel loop
// inside another one on a single thread, so frames that are worked together
// share each parallel loop rather than each running their own.
void detect_corners_together(const corner_request* requests, int count);

// Sets the pixel of each of the first *count corners to 255 in an 8-bit gray
// image. Corners must lie inside the image.
void mark_corners_gray(IplImage* image, const CvPoint2D32f* corners, const int* count);

// Paints the pixel of each of the first *count corners pure green in an 8-bit
// blue-green-red image and draws a circle of radius 3 around it in the given
// colour. Corners must lie inside the image.
void mark_corners_color(IplImage* image, const CvPoint2D32f* corners, const int* count,
                        double blue, double green, double red);

// The inverted threshold map of the gray image's Harris response (block size
// 3, aperture 3, k 0.05, borders replicated) into harris_map, a 32-bit float
// image of its size: 0 where the response exceeds threshold, 255 elsewhere.
void compute_harris_map(const IplImage* gray, IplImage* harris_map, double threshold);
