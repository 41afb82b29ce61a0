#include "pelmar/side_by_side.h"

#include <cstring>

#include <opencv2/highgui/highgui_c.h>

namespace {

const char* row_start(const IplImage* image, int row)
{
    return image->imageData + static_cast<long>(row) * image->widthStep;
}

}  // namespace

void show_side_by_side(const char* name, const IplImage* left, const IplImage* right)
{
    IplImage* for_print = cvCreateImage(cvSize(2 * left->width, left->height), IPL_DEPTH_8U, 3);
    // Copy only the pixel bytes of each row: the alignment bytes past them
    // are neither read nor written.
    const size_t row_bytes = static_cast<size_t>(left->width) * 3;
    for (int r = 0; r < left->height; ++r) {
        char* out = for_print->imageData + static_cast<long>(r) * for_print->widthStep;
        std::memcpy(out, row_start(left, r), row_bytes);
        std::memcpy(out + row_bytes, row_start(right, r), row_bytes);
    }
    cvShowImage(name, for_print);
    cvReleaseImage(&for_print);
}
