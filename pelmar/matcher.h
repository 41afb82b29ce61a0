#pragma once

#include <vector>

#include <opencv2/core/core_c.h>

// Copies the patch_size x patch_size patch around each of the first count
// corners of an 8-bit gray image, row by row, into a buffer of its own. A
// corner at (x, y) takes rows trunc(y) - (patch_size - 2) + j and columns
// trunc(x) - (patch_size - 2) + k; when y - patch_size / 2 <= 0 every patch
// row is taken from image row 0. Coordinates outside the image are clamped to
// its nearest pixel. Returns one malloc'd pointer per corner, or null when
// image is null or memory runs out; the caller owns the result and releases it
// with release_patches.
unsigned char** extract_patches(const IplImage* image, const CvPoint2D32f* corners, int count,
                                int patch_size);

// Frees each of the count patches and then the array. Null is ignored.
void release_patches(unsigned char** patches, int count);

// One matched pair of corners: their indices in the two corner arrays, their
// patch sums and the palette entry their circles were drawn in.
struct corner_match {
    int corner1;
    int corner2;
    int sum1;
    int sum2;
    int colour;
};

// The colours matched pairs are circled in, in turn, blue-green-red; a
// match's colour is its index here.
constexpr int match_palette_size = 10;
extern const CvScalar match_palette[match_palette_size];

// Pairs every corner of the first frame with every corner of the second whose
// patch sums differ by at least 1 and by less than tolerance, and circles both
// corners of each pair in frame1 and frame2 in the next colour of a cycle of
// ten, starting from the first at every call. The gray images are only read.
// Where matches is given, it is replaced by the pairs in the order drawn.
// Always returns 1.
int match_corners(const IplImage* gray1, const IplImage* gray2, IplImage* frame1,
                  IplImage* frame2, const CvPoint2D32f* corners1,
                  const CvPoint2D32f* corners2, int tolerance, int count1, int count2,
                  int patch_size, std::vector<corner_match>* matches = nullptr);
