#include "sudrik/canny.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#if defined(__x86_64__)

#include <immintrin.h>

// Each set's loops are compiled from canny_kernels.inc with its own target
// attribute and namespace, as simd_kernels.cpp does. The baseline, SSE2,
// needs no attribute.

#define KERNEL_NAMESPACE sse2_canny
#define KERNEL_TARGET
#define INT_LANES 4
#define BYTE_LANES 16
namespace sse2_canny {
typedef int int_vector __attribute__((vector_size(16)));
typedef unsigned char byte_vector __attribute__((vector_size(16)));
inline unsigned byte_mask(byte_vector m) { return static_cast<unsigned>(_mm_movemask_epi8((__m128i)m)); }
inline unsigned lane_mask(int_vector m) { return static_cast<unsigned>(_mm_movemask_ps((__m128)m)); }
inline int_vector bytes_at(const unsigned char* bytes)
{
    std::int32_t four;
    std::memcpy(&four, bytes, sizeof four);
    const __m128i zero = _mm_setzero_si128();
    return (int_vector)_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
}
// Lanes from 0 to 255.
inline void store_bytes(unsigned char* bytes, int_vector v)
{
    const __m128i words = _mm_packs_epi32((__m128i)v, (__m128i)v);
    const std::int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(bytes, &four, sizeof four);
}
}  // namespace sse2_canny
#include "sudrik/canny_kernels.inc"
#undef KERNEL_NAMESPACE
#undef KERNEL_TARGET
#undef INT_LANES
#undef BYTE_LANES

#define KERNEL_NAMESPACE avx2_canny
#define KERNEL_TARGET __attribute__((target("avx2")))
#define INT_LANES 8
#define BYTE_LANES 32
namespace avx2_canny {
typedef int int_vector __attribute__((vector_size(32)));
typedef unsigned char byte_vector __attribute__((vector_size(32)));
KERNEL_TARGET inline unsigned byte_mask(byte_vector m)
{
    return static_cast<unsigned>(_mm256_movemask_epi8((__m256i)m));
}
KERNEL_TARGET inline unsigned lane_mask(int_vector m) { return static_cast<unsigned>(_mm256_movemask_ps((__m256)m)); }
KERNEL_TARGET inline int_vector bytes_at(const unsigned char* bytes)
{
    return (int_vector)_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)));
}
KERNEL_TARGET inline void store_bytes(unsigned char* bytes, int_vector v)
{
    const __m256i words = _mm256_packs_epi32((__m256i)v, (__m256i)v);
    const __m256i packed = _mm256_packus_epi16(words, words);  // four bytes at the start of each half
    const __m128i eight = _mm_unpacklo_epi32(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes), eight);
}
}  // namespace avx2_canny
#include "sudrik/canny_kernels.inc"
#undef KERNEL_NAMESPACE
#undef KERNEL_TARGET
#undef INT_LANES
#undef BYTE_LANES

#define KERNEL_NAMESPACE avx512_canny
#define KERNEL_TARGET __attribute__((target("avx512f")))
// Its bytes are compared 32 at a time, as AVX-512F alone has no 64-byte
// comparison of bytes.
#define INT_LANES 16
#define BYTE_LANES 32
namespace avx512_canny {
typedef int int_vector __attribute__((vector_size(64)));
typedef unsigned char byte_vector __attribute__((vector_size(32)));
KERNEL_TARGET inline unsigned byte_mask(byte_vector m)
{
    return static_cast<unsigned>(_mm256_movemask_epi8((__m256i)m));
}
KERNEL_TARGET inline unsigned lane_mask(int_vector m) { return _mm512_test_epi32_mask((__m512i)m, (__m512i)m); }
KERNEL_TARGET inline int_vector bytes_at(const unsigned char* bytes)
{
    return (int_vector)_mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
}
KERNEL_TARGET inline void store_bytes(unsigned char* bytes, int_vector v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm512_maskz_cvtepi32_epi8(0xFFFF, (__m512i)v));
}
}  // namespace avx512_canny
#include "sudrik/canny_kernels.inc"
#undef KERNEL_NAMESPACE
#undef KERNEL_TARGET
#undef INT_LANES
#undef BYTE_LANES

#else

// Elsewhere the same loops a pixel at a time.
#define KERNEL_NAMESPACE sse2_canny
#define KERNEL_TARGET
#define INT_LANES 1
#define BYTE_LANES 1
namespace sse2_canny {
typedef int int_vector __attribute__((vector_size(4)));
typedef unsigned char byte_vector __attribute__((vector_size(1)));
inline unsigned byte_mask(byte_vector m) { return m[0] != 0; }
inline unsigned lane_mask(int_vector m) { return m[0] != 0; }
inline int_vector bytes_at(const unsigned char* bytes) { return int_vector{bytes[0]}; }
inline void store_bytes(unsigned char* bytes, int_vector v) { bytes[0] = static_cast<unsigned char>(v[0]); }
}  // namespace sse2_canny
#include "sudrik/canny_kernels.inc"
#undef KERNEL_NAMESPACE
#undef KERNEL_TARGET
#undef INT_LANES
#undef BYTE_LANES

#endif

namespace {

// The most ints any level's vector holds: every row has this much room
// before and past its width rounded up to it.
constexpr int widest_lanes = 16;
// The most bytes any level compares at once: the map has this much room
// past its last row, for the whole vectors read there.
constexpr int widest_bytes = 32;
// The largest threshold the L2 norm squares, as OpenCV caps it.
constexpr double l2_threshold_cap = 32767.0;

// A level's row loops.
struct row_loops {
    void (*gradient_l1)(const unsigned char*, const unsigned char*, const unsigned char*, int, std::int32_t*,
                        std::int32_t*, std::int32_t*);
    void (*gradient_l2)(const unsigned char*, const unsigned char*, const unsigned char*, int, std::int32_t*,
                        std::int32_t*, std::int32_t*);
    void (*suppress)(const std::int32_t*, const std::int32_t*, const std::int32_t*, const std::int32_t*,
                     const std::int32_t*, int, canny_bounds, unsigned char*);
    void (*push_joining)(const unsigned char*, std::int32_t, int, std::int32_t, std::vector<std::int32_t>&);
    void (*mark)(const unsigned char*, int, unsigned char*);
};

#define ROW_LOOPS(space)                                                                                    \
    row_loops                                                                                               \
    {                                                                                                       \
        space::gradient_row<false>, space::gradient_row<true>, space::suppress_row, space::push_joining_row, \
            space::mark_row                                                                                 \
    }

row_loops loops_at(simd_level level)
{
#if defined(__x86_64__)
    switch (level) {
    case simd_level::avx512:
        return ROW_LOOPS(avx512_canny);
    case simd_level::avx2:
        return ROW_LOOPS(avx2_canny);
    case simd_level::sse2:
        break;
    }
#else
    (void)level;
#endif
    return ROW_LOOPS(sse2_canny);
}

#undef ROW_LOOPS

// OpenCV's cvFloor: (int)v, less 1 where that is above v, with x86's
// conversion, which turns a value that is no int (NaN included) into INT_MIN;
// the subtraction then wraps.
int opencv_floor(double v)
{
    const int i = v > static_cast<double>(INT_MIN) - 1 && v < -static_cast<double>(INT_MIN) ? static_cast<int>(v)
                                                                                             : INT_MIN;
    return static_cast<int>(static_cast<unsigned>(i) - static_cast<unsigned>(i > v));
}

// Where the rows are, in space's buffers, for a row of the given width.
struct row_layout {
    int vector_width;  // width rounded up to the widest vector
    int stride;        // of a row buffer, room before and after included
    int origin;        // of pixel 0 in a row buffer
};

row_layout layout_for(int width)
{
    const int vector_width = (width + widest_lanes - 1) / widest_lanes * widest_lanes;
    return {vector_width, vector_width + 2 * widest_lanes, widest_lanes};
}

// Copies source row `y` into a row buffer, with its first and last pixels
// repeated one pixel further out.
void copy_source_row(const cv::Mat& gray, int y, unsigned char* row)
{
    const unsigned char* pixels = gray.ptr<unsigned char>(y);
    std::memcpy(row, pixels, static_cast<size_t>(gray.cols));
    row[-1] = pixels[0];
    row[gray.cols] = pixels[gray.cols - 1];
}

// Bit 0 set in each byte of `v` that is 0, every other bit clear (the map's
// bytes are 0, 1 or 2).
inline std::uint32_t zero_bytes(std::uint32_t v) { return ~(v | (v >> 1)) & 0x01010101u; }

inline std::uint32_t four_bytes_at(const unsigned char* bytes)
{
    std::uint32_t v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// A neighbourhood's rows are read four bytes at a time from the column
// before it: of the rows above and below, the first three bytes are
// neighbours, of its own row the first and third.
constexpr std::uint32_t outer_row_bytes = 0x00010101u;
constexpr std::uint32_t own_row_bytes = 0x00010001u;

// Each 0 of a neighbourhood's row that `zeros` marks (counting from `first`,
// the column before the pixel) becomes 2 and is pushed onto the stack.
inline void join_row(unsigned char* map, std::int32_t first, std::uint32_t zeros, std::vector<std::int32_t>& stack)
{
    for (; zeros != 0; zeros &= zeros - 1) {
        const std::int32_t at = first + __builtin_ctz(zeros) / 8;
        map[at] = 2;
        stack.push_back(at);
    }
}

// Follows the weak edges from every edge on the stack: a 0 beside a 2 (of its
// eight neighbours) becomes 2. The map's border of 1s stops it at the edges.
void follow_edges(unsigned char* map, std::int32_t map_step, std::vector<std::int32_t>& stack)
{
    while (!stack.empty()) {
        const std::int32_t at = stack.back();
        stack.pop_back();
        const std::int32_t above = at - map_step - 1, own = at - 1, below = at + map_step - 1;
        join_row(map, above, zero_bytes(four_bytes_at(map + above)) & outer_row_bytes, stack);
        join_row(map, own, zero_bytes(four_bytes_at(map + own)) & own_row_bytes, stack);
        join_row(map, below, zero_bytes(four_bytes_at(map + below)) & outer_row_bytes, stack);
    }
}

}  // namespace

canny_bounds canny_bounds_of(double threshold1, double threshold2, bool l2_gradient)
{
    double low = threshold1, high = threshold2;
    if (low > high)
        std::swap(low, high);
    if (l2_gradient) {
        low = std::min(l2_threshold_cap, low);
        high = std::min(l2_threshold_cap, high);
        if (low > 0)
            low *= low;
        if (high > 0)
            high *= high;
    }
    return {opencv_floor(low), opencv_floor(high)};
}

bool canny_covers(int type, cv::Size size, int aperture)
{
    // The stack holds offsets in the map as ints.
    const double map_bytes = (size.width + 2.0) * (size.height + 2.0) + widest_bytes;
    return type == CV_8UC1 && aperture == 3 && map_bytes < INT_MAX;
}

void canny_into(simd_level level, const cv::Mat& gray, cv::Mat& edges, double threshold1, double threshold2,
                bool l2_gradient, canny_space& space)
{
    CV_Assert(gray.type() == CV_8UC1 && edges.type() == CV_8UC1 && gray.size() == edges.size());
    const int width = gray.cols, height = gray.rows;
    if (width == 0 || height == 0)
        return;
    const canny_bounds bounds = canny_bounds_of(threshold1, threshold2, l2_gradient);
    const row_loops loops = loops_at(level);
    const auto gradient = l2_gradient ? loops.gradient_l2 : loops.gradient_l1;
    const row_layout rows = layout_for(width);
    const size_t stride = static_cast<size_t>(rows.stride);

    // Three source rows, and for the gradients two rows each of dx and dy and
    // four of sizes: three in turn and one of 0s, the rows beyond the image.
    space.source_rows.resize(3 * stride);
    space.gradient_rows.resize(8 * stride);
    unsigned char* source[3];
    std::int32_t *dx[2], *dy[2], *sizes[3];
    for (int i = 0; i < 3; ++i)
        source[i] = space.source_rows.data() + i * stride + rows.origin;
    std::int32_t* next = space.gradient_rows.data() + rows.origin;
    for (int i = 0; i < 2; ++i, next += stride)
        dx[i] = next;
    for (int i = 0; i < 2; ++i, next += stride)
        dy[i] = next;
    for (int i = 0; i < 3; ++i, next += stride)
        sizes[i] = next;
    std::int32_t* const zero_sizes = next;
    std::fill(zero_sizes - 1, zero_sizes + rows.vector_width + 1, 0);

    // The map: a row of 1s above and below, a 1 before and after each row,
    // and room past the end for the last row's whole vectors.
    const std::int32_t map_step = width + 2;
    space.map.resize(static_cast<size_t>(map_step) * (height + 2) + widest_bytes);
    unsigned char* const map = space.map.data();
    std::memset(map, 1, static_cast<size_t>(map_step));
    std::memset(map + static_cast<size_t>(map_step) * (height + 1), 1, static_cast<size_t>(map_step));
    for (int y = 1; y <= height; ++y) {
        map[static_cast<size_t>(map_step) * y] = 1;
        map[static_cast<size_t>(map_step) * y + width + 1] = 1;
    }
    space.stack.clear();

    // Row y's gradients are formed, then row y - 1 thinned, which needs the
    // sizes of y - 2 to y; then row y - 2's edges, whose neighbours are all
    // known, are put on the stack where they have weak ones.
    const auto map_row = [&](int r) { return map + static_cast<size_t>(map_step) * (r + 1) + 1; };
    const auto push_joining = [&](int r) {
        loops.push_joining(map_row(r), map_step, width, map_step * (r + 1) + 1, space.stack);
    };
    copy_source_row(gray, 0, source[0]);
    for (int y = 0; y <= height; ++y) {
        if (y < height) {
            const int below = std::min(y + 1, height - 1);
            if (below > y)
                copy_source_row(gray, below, source[below % 3]);
            std::int32_t* s = sizes[y % 3];
            gradient(source[std::max(y - 1, 0) % 3], source[y % 3], source[below % 3], width, dx[y % 2], dy[y % 2],
                     s);
            s[-1] = 0;
            std::fill(s + width, s + rows.vector_width + 1, 0);
        }
        if (y == 0)
            continue;
        const int r = y - 1;
        loops.suppress(r > 0 ? sizes[(r - 1) % 3] : zero_sizes, sizes[r % 3], y < height ? sizes[y % 3] : zero_sizes,
                       dx[r % 2], dy[r % 2], width, bounds, map_row(r));
        if (r > 0)
            push_joining(r - 1);
    }
    push_joining(height - 1);

    follow_edges(map, map_step, space.stack);
    for (int y = 0; y < height; ++y)
        loops.mark(map_row(y), width, edges.ptr<unsigned char>(y));
}
