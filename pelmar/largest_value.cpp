#include "pelmar/largest_value.h"

#include <algorithm>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Among values that are not NaN the largest is the same whatever the order
// they are compared in (but for the sign of zero, which no comparison tells
// apart), so four lanes at a time give the plain walk's value.
bool largest_in_row(const float* row, int count, float& largest)
{
    int x = 0;
    float top = largest;
    bool ordered = true;
#if defined(__SSE2__)
    constexpr int lanes = 4;
    if (count >= lanes) {
        __m128 tops = _mm_set1_ps(top);
        __m128 unordered = _mm_setzero_ps();
        for (; x + lanes <= count; x += lanes) {
            const __m128 v = _mm_loadu_ps(row + x);
            unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(v, v));
            tops = _mm_max_ps(tops, v);
        }
        alignas(16) float parts[lanes];
        _mm_store_ps(parts, tops);
        for (float p : parts)
            top = std::max(top, p);
        ordered = _mm_movemask_ps(unordered) == 0;
    }
#endif
    for (; x < count; ++x) {
        ordered = ordered && row[x] == row[x];
        top = std::max(top, row[x]);
    }
    largest = top;
    return ordered;
}

double largest_value(const cv::Mat& image)
{
    CV_Assert(image.type() == CV_32FC1 && !image.empty());
    float largest = -std::numeric_limits<float>::infinity();
    bool ordered = true;
    for (int y = 0; y < image.rows && ordered; ++y)
        ordered = largest_in_row(image.ptr<float>(y), image.cols, largest);
    if (ordered)
        return largest;
    double strongest = 0;
    cv::minMaxLoc(image, nullptr, &strongest);
    return strongest;
}
