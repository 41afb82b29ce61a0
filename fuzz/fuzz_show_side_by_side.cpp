// show_side_by_side on random sizes: the shown image holds left then right,
// and nothing outside any of the three images is read or written.

#include <cstdlib>
#include <cstring>

#include <opencv2/highgui/highgui_c.h>

#include "fuzz/fuzz_input.h"
#include "pelmar/side_by_side.h"

namespace {

const IplImage* left_image;
const IplImage* right_image;

bool rows_equal(const IplImage* shown, int offset, const IplImage* part)
{
    for (int r = 0; r < part->height; ++r)
        if (std::memcmp(shown->imageData + r * shown->widthStep + offset,
                        part->imageData + r * part->widthStep, 3 * part->width) != 0)
            return false;
    return true;
}

}  // namespace

// Stands in for the window: checks what would be shown.
void cvShowImage(const char*, const CvArr* image)
{
    const auto* shown = static_cast<const IplImage*>(image);
    if (shown->width != 2 * left_image->width || shown->height != left_image->height
        || !rows_equal(shown, 0, left_image) || !rows_equal(shown, 3 * left_image->width, right_image))
        std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_input in{data, size};
    const int width = in.next_in(1, 400);
    const int height = in.next_in(1, 60);
    IplImage* left = fuzz_image(in, width, height, 3, false);
    IplImage* right = fuzz_image(in, width, height, 3, false);
    left_image = left;
    right_image = right;
    show_side_by_side("video4", left, right);
    if (!alignment_untouched(left) || !alignment_untouched(right))
        std::abort();
    release_fuzz_image(left);
    release_fuzz_image(right);
    return 0;
}
