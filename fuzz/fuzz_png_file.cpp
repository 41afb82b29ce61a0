// The export's own PNG writer on pictures of random sizes (1 x 1 to past
// two bands of rows), gray or colour, with random, flat and repeating
// contents: decoded by an independent decoder (cv::imdecode, libpng
// underneath), every file must give back exactly the picture.

#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "export/png_file.h"
#include "fuzz/fuzz_input.h"

namespace {

constexpr int widest = 300;
constexpr int tallest = 140;  // past two bands of 64 rows

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_input in{data, size};
    const int width = in.next_in(1, widest);
    const int height = in.next_in(1, tallest);
    const int channels = in.next_byte() % 2 == 0 ? 1 : 3;
    // Contents: the input's bytes, then, where they run out, a run of one
    // value or a short repeating pattern, as video frames hold them.
    const unsigned pattern = in.next_byte() % 3;
    cv::Mat picture(height, width, CV_8UC(channels));
    uchar* bytes = picture.ptr();
    const size_t total = picture.total() * picture.elemSize();
    for (size_t i = 0; i < total; ++i)
        bytes[i] = in.size > 0 ? static_cast<uchar>(in.next_byte())
                   : pattern == 0 ? 0x5A
                   : pattern == 1 ? static_cast<uchar>(i % 7 * 31)
                                  : static_cast<uchar>(i / static_cast<size_t>(width) * 13);
    const std::vector<unsigned char> file = png_file(picture);
    const cv::Mat back = cv::imdecode(file, cv::IMREAD_UNCHANGED);
    if (back.empty() || back.size() != picture.size() || back.type() != picture.type()
        || cv::norm(back, picture, cv::NORM_INF) != 0)
        std::abort();
    return 0;
}
