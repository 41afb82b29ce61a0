/*
 * Shapes a reusable image and fills it; copy_pixels compares no sizes, so the shape must match
 * beforehand.
 */
#include "common/image.h"

#include <cstring>

void copy_pixels(const cv::Mat& pixels, IplImage* image)
{
    const size_t row_bytes = static_cast<size_t>(pixels.cols) * pixels.elemSize();
    // widthStep can exceed row_bytes: 5 pixels of 3 bytes fill 15, but rows start 16 apart.
    for (int row = 0; row < pixels.rows; ++row)
        std::memcpy(image->imageData + static_cast<size_t>(row) * image->widthStep, pixels.ptr(row), row_bytes);
}

void fit_image(owned_image& image, CvSize size, int depth, int channels)
{
    // An image that fits returns with its old pixels still in it.
    if (image && image->width == size.width && image->height == size.height && image->depth == depth
        && image->nChannels == channels)
        return;
    image.reset(cvCreateImage(size, depth, channels));
    std::memset(image->imageData, 0, image->imageSize);
}
