#include "common/image.h"

#include <cstring>

void fit_image(owned_image& image, CvSize size, int depth, int channels)
{
    if (image && image->width == size.width && image->height == size.height && image->depth == depth
        && image->nChannels == channels)
        return;
    image.reset(cvCreateImage(size, depth, channels));
    std::memset(image->imageData, 0, image->imageSize);
}
