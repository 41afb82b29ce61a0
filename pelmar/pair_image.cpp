#include "pelmar/pair_image.h"

namespace {

void view_half(IplImage* half, const IplImage* whole, CvSize size, int first_column)
{
    cvInitImageHeader(half, size, IPL_DEPTH_8U, 3);
    half->widthStep = whole->widthStep;
    // Counted from the half's first byte to the end of the buffer, so that
    // nothing sized by it runs past the whole image.
    half->imageSize = whole->imageSize - 3 * first_column;
    half->imageData = whole->imageData + 3 * first_column;
    half->imageDataOrigin = half->imageData;
}

}  // namespace

void fit_pair_image(pair_image& image, CvSize frame_size)
{
    fit_image(image.for_print, cvSize(2 * frame_size.width, frame_size.height), IPL_DEPTH_8U, 3);
    view_half(&image.ramec1, image.for_print.get(), frame_size, 0);
    view_half(&image.ramec2, image.for_print.get(), frame_size, frame_size.width);
}
