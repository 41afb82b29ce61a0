/*
 * Pairs corners of two gray images whose surrounding patches have close but unequal gray-level
 * sums, and circles both corners of a pair in one colour, each on its own frame. match_corners
 * copies a patch around each corner through extract_patches, reduces each patch to a single sum,
 * then compares each sum of the first image with those of the second. The patches are heap arrays
 * that whoever calls extract_patches must give back through release_patches with the same count.
 */
#include "pelmar/matcher.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <opencv2/imgproc/imgproc_c.h>

namespace {

constexpr int match_radius = 5;
constexpr int match_thickness = 1;
constexpr int line_type = 8;
constexpr int shift = 0;

// Positions outside the image repeat its border pixel. The size must be at least 1, as std::clamp
// needs its bounds in order.
int clamp_to(int value, int size)
{
    return std::clamp(value, 0, size - 1);
}

// Patch rows lie patch_size - 2 above the corner's row; near the top edge
// (y - patch_size / 2 <= 0, on the untruncated y) all of them are row 0.
void copy_patch(const IplImage* image, CvPoint2D32f corner, int patch_size,
                unsigned char* patch)
{
    // With patch_size 5 the offset is 3, so a corner at column 10 takes columns 7 to 11: three
    // before it and one after.
    const int offset = patch_size - 2;
    // The halving is integer division: with patch_size 5, y = 2.0 counts as the top, while y = 2.5
    // does not and starts at row -1, clamped to 0.
    const bool at_top = corner.y - patch_size / 2 <= 0;
    const int first_column = static_cast<int>(corner.x) - offset;
    const int first_row = static_cast<int>(corner.y) - offset;
    int slot = 0;
    for (int j = 0; j < patch_size; ++j) {
        const int row = at_top ? 0 : clamp_to(first_row + j, image->height);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(image->imageData)
                                     + static_cast<long>(row) * image->widthStep;
        for (int k = 0; k < patch_size; ++k)
            patch[slot++] = bytes[clamp_to(first_column + k, image->width)];
    }
}

// Sum of the gray levels of each patch.
std::vector<int> patch_sums(unsigned char* const* patches, int count, int patch_size)
{
    const int bytes = patch_size * patch_size;
    std::vector<int> sums(count > 0 ? count : 0, 0);
    for (int i = 0; i < count; ++i)
        for (int b = 0; b < bytes; ++b)
            sums[i] += patches[i][b];
    return sums;
}

}  // namespace

const CvScalar match_palette[match_palette_size] = {
    {{255, 0, 0, 0}},    // blue
    {{0, 255, 0, 0}},    // green
    {{0, 0, 255, 0}},    // red
    {{255, 255, 0, 0}},  // cyan
    {{0, 255, 255, 0}},  // yellow
    {{100, 0, 100, 0}},  // dark purple
    {{0, 255, 125, 0}},  // yellow-green
    {{255, 255, 255, 0}},  // white
    {{255, 0, 255, 0}},  // magenta
    {{10, 20, 180, 0}},  // dark red
};

unsigned char** extract_patches(const IplImage* image, const CvPoint2D32f* corners, int count,
                                int patch_size)
{
    if (image == nullptr)
        return nullptr;
    const size_t entries = count > 0 ? count : 0;
    // At least one entry is allocated because calloc may return null for zero entries, and null
    // here has to mean failure, not an absence of corners.
    auto patches = static_cast<unsigned char**>(std::calloc(entries > 0 ? entries : 1,
                                                            sizeof(unsigned char*)));
    if (patches == nullptr)
        return nullptr;
    const size_t bytes = static_cast<size_t>(patch_size) * patch_size;
    for (size_t i = 0; i < entries; ++i) {
        patches[i] = static_cast<unsigned char*>(std::malloc(bytes));
        if (patches[i] == nullptr) {
            // Only the first i patches exist at this point, so that is the count to free.
            release_patches(patches, static_cast<int>(i));
            return nullptr;
        }
        copy_patch(image, corners[i], patch_size, patches[i]);
    }
    return patches;
}

void release_patches(unsigned char** patches, int count)
{
    if (patches == nullptr)
        return;
    for (int i = 0; i < count; ++i)
        std::free(patches[i]);
    std::free(patches);
}

int match_corners(const IplImage* gray1, const IplImage* gray2, IplImage* frame1,
                  IplImage* frame2, const CvPoint2D32f* corners1,
                  const CvPoint2D32f* corners2, int tolerance, int count1, int count2,
                  int patch_size, std::vector<corner_match>* matches)
{
    unsigned char color_index = 0;
    if (matches != nullptr)
        matches->clear();
    unsigned char** patches1 = extract_patches(gray1, corners1, count1, patch_size);
    unsigned char** patches2 = extract_patches(gray2, corners2, count2, patch_size);
    if (patches1 != nullptr && patches2 != nullptr) {
        const std::vector<int> sums1 = patch_sums(patches1, count1, patch_size);
        const std::vector<int> sums2 = patch_sums(patches2, count2, patch_size);
        for (int i = 0; i < count1; ++i) {
            for (int j = 0; j < count2; ++j) {
                const int d = std::abs(sums1[i] - sums2[j]);
                // With tolerance 10, sums 1000 and 1009 pair, but 1000 and 1010 do not, nor do
                // equal sums. The search goes on after a match, so one corner can appear in
                // several pairs.
                if (d <= 0 || d >= tolerance)
                    continue;
                const CvPoint roh_1 = cvPoint(static_cast<int>(corners1[i].x),
                                              static_cast<int>(corners1[i].y));
                const CvPoint roh_2 = cvPoint(static_cast<int>(corners2[j].x),
                                              static_cast<int>(corners2[j].y));
                cvCircle(frame1, roh_1, match_radius, match_palette[color_index], match_thickness,
                         line_type, shift);
                cvCircle(frame2, roh_2, match_radius, match_palette[color_index], match_thickness,
                         line_type, shift);
                if (matches != nullptr)
                    matches->push_back({i, j, sums1[i], sums2[j], color_index});
                // Advances per match, not per corner, and wraps to the first colour after the
                // last.
                color_index = (color_index + 1) % match_palette_size;
            }
        }
    }
    // Reached also when one extraction failed: release_patches ignores the null array and frees
    // the other.
    release_patches(patches1, count1);
    release_patches(patches2, count2);
    return 1;
}
