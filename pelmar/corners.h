#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include "pelmar/pair_settings.h"

// A corner array with room for corner_capacity points, or for a pipeline's
// bound where the bound asks for more. It converts to a plain CvPoint2D32f
// pointer, so it reads as the array it stands for.
class corner_points {
public:
    corner_points() : points_(corner_capacity) {}
    // Makes room for at least capacity points, keeping the room it has.
    void fit(int capacity)
    {
        if (points_.size() < static_cast<size_t>(capacity))
            points_.resize(static_cast<size_t>(capacity));
    }
    int capacity() const { return static_cast<int>(points_.size()); }
    CvPoint2D32f* data() { return points_.data(); }
    const CvPoint2D32f* data() const { return points_.data(); }
    CvPoint2D32f& operator[](size_t i) { return points_[i]; }
    const CvPoint2D32f& operator[](size_t i) const { return points_[i]; }
    operator CvPoint2D32f*() { return points_.data(); }
    operator const CvPoint2D32f*() const { return points_.data(); }

private:
    std::vector<CvPoint2D32f> points_;
};

// What one corner detector keeps from frame to frame: the corner measure of
// every pixel and the candidate lists, one per band of rows.
struct corner_workspace {
    cv::Mat eig;
    std::vector<std::vector<std::uint64_t>> candidates;
};

// Finds the strong corners of an 8-bit gray image into corners, exactly as
// OpenCV's good-features detector (cv::goodFeaturesToTrack, gradient
// aperture 3) does with the settings' quality level, minimum distance, block
// size and measure (the minimum eigenvalue, or Harris's with detector_k),
// but with the work spread over OpenCV's threads. On entry *count is the most
// corners wanted, 0 meaning the settings' max_corners, which the array must
// hold; on return it is the number found, strongest first.
void detect_corners(const IplImage* gray, corner_workspace& work, CvPoint2D32f* corners, int* count,
                    const pair_settings& settings = {});

// The detector's measure of every pixel of one image, before the quality level
// cuts it, and its largest value. That is all of a detection that depends only
// on the image and the measure's settings (block size, the minimum eigenvalue
// or Harris's with its k), and most of its time, so a caller that detects in
// the same image again with another quality level, minimum distance or bound
// keeps it.
struct corner_measure {
    cv::Mat response;  // 32-bit float
    double strongest = 0;
    bool measured = false;  // response and strongest hold the image's measure
};

// Whether two settings measure corners alike.
bool same_corner_measure(const pair_settings& a, const pair_settings& b);

// One of several detections worked together, each as detect_corners does it.
// Where `measure` is given, the image's measure is taken from it if it is
// already measured, and else measured into it rather than into the workspace.
struct corner_request {
    const IplImage* gray;
    corner_workspace* work;
    CvPoint2D32f* corners;
    int* count;
    corner_measure* measure = nullptr;
};

// Works the `count` requests at once, all with the same settings. OpenCV runs
// a parallel loop started inside another one on a single thread, so the frames
// worked together share each parallel loop rather than each running its own.
void detect_corners_together(const corner_request* requests, int count, const pair_settings& settings = {});

// Sets the pixel of each of the first *count corners to 255 in an 8-bit gray
// image. Corners must lie inside the image.
void mark_corners_gray(IplImage* image, const CvPoint2D32f* corners, const int* count);

// Paints the pixel of each of the first *count corners pure green in an 8-bit
// blue-green-red image and draws a circle of radius 3 around it in the given
// colour. Corners must lie inside the image.
void mark_corners_color(IplImage* image, const CvPoint2D32f* corners, const int* count,
                        double blue, double green, double red);

// The inverted threshold map of the gray image's Harris response (the
// settings' harris_block_size, harris_aperture and harris_k, borders
// replicated) into harris_map, a 32-bit float image of its size: 0 where the
// response exceeds the settings' harris_threshold, 255 elsewhere.
void compute_harris_map(const IplImage* gray, IplImage* harris_map, const pair_settings& settings);

// The same with the viewer's block size, aperture and k, and the given
// threshold.
void compute_harris_map(const IplImage* gray, IplImage* harris_map, double threshold);
