#pragma once

#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

// An IplImage owned by the holder and released with cvReleaseImage when the
// holder goes.
struct image_release {
    void operator()(IplImage* image) const { cvReleaseImage(&image); }
};
using owned_image = std::unique_ptr<IplImage, image_release>;

// Makes *image an image of the given size, depth and channels, keeping the
// one it holds when that already fits, so buffers are made once and reused
// from frame to frame. A new image has every byte cleared, alignment bytes
// included.
void fit_image(owned_image& image, CvSize size, int depth, int channels);

// Copies packed pixels (a cv::Mat of image's size and kind) into image, row
// by row; the alignment bytes of image are left as they are.
void copy_pixels(const cv::Mat& pixels, IplImage* image);
