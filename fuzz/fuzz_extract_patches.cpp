// extract_patches with corners anywhere inside random images and patch sizes
// 1 to 15: no byte outside the image's pixels may be read.

#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "pelmar/matcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_input in{data, size};
    const int width = in.next_in(1, 80);
    const int height = in.next_in(1, 80);
    const int patch_size = in.next_in(1, 15);
    const int count = in.next_in(0, 40);
    CvPoint2D32f corners[40];
    for (int i = 0; i < count; ++i)
        corners[i] = {static_cast<float>(in.next_in(0, width * 16 - 1)) / 16.0f,
                      static_cast<float>(in.next_in(0, height * 16 - 1)) / 16.0f};
    IplImage* image = fuzz_image(in, width, height, 1, true);
    unsigned char** patches = extract_patches(image, corners, count, patch_size);
    if (patches == nullptr)
        std::abort();
    for (int i = 0; i < count; ++i)
        for (int b = 0; b < patch_size * patch_size; ++b)
            if (patches[i][b] == alignment_mark)
                std::abort();  // read an alignment byte: outside the image
    release_patches(patches, count);
    release_fuzz_image(image);
    return 0;
}
