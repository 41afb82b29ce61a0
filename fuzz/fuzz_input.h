#pragma once

// Reads the fuzzer's bytes as a stream of small numbers, and makes images
// whose pixel buffer is exactly rows x widthStep bytes, so AddressSanitizer
// sees any access past either end, with every alignment byte set to a mark.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <opencv2/core/core_c.h>

struct fuzz_input {
    const uint8_t* data;
    size_t size;

    unsigned next_byte()
    {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
    // A number from low to high, both included.
    int next_in(int low, int high)
    {
        const unsigned span = static_cast<unsigned>(high - low) + 1;
        unsigned value = next_byte() | (next_byte() << 8) | (next_byte() << 16);
        return low + static_cast<int>(value % span);
    }
};

// An 8-bit image of the given channels. Pixel bytes come from the input
// (masked to 0..127 where a caller wants them told apart from the mark), the
// alignment bytes hold alignment_mark.
constexpr unsigned char alignment_mark = 0xEE;

inline IplImage* fuzz_image(fuzz_input& in, int width, int height, int channels, bool low_pixels)
{
    IplImage* image = cvCreateImageHeader(cvSize(width, height), IPL_DEPTH_8U, channels);
    auto* bytes = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(image->imageSize)));
    cvSetData(image, bytes, image->widthStep);
    const int row_bytes = width * channels;
    for (int r = 0; r < height; ++r)
        for (int b = 0; b < image->widthStep; ++b)
            bytes[r * image->widthStep + b] =
                b < row_bytes ? static_cast<unsigned char>(low_pixels ? in.next_byte() & 0x7F : in.next_byte())
                              : alignment_mark;
    return image;
}

inline void release_fuzz_image(IplImage* image)
{
    std::free(image->imageData);
    cvReleaseImageHeader(&image);
}

// Whether every alignment byte still holds the mark.
inline bool alignment_untouched(const IplImage* image)
{
    const int row_bytes = image->width * image->nChannels;
    for (int r = 0; r < image->height; ++r)
        for (int b = row_bytes; b < image->widthStep; ++b)
            if (static_cast<unsigned char>(image->imageData[r * image->widthStep + b]) != alignment_mark)
                return false;
    return true;
}
