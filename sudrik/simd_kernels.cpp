#include "sudrik/simd_kernels.h"

#include <cstring>

#include "sudrik/line_geometry.h"

#if defined(__x86_64__)

#include <immintrin.h>

// Each set's versions are compiled from simd_kernels.inc with its own target
// attribute and namespace, so no code of one set can stand in for another's.
// The baseline, SSE2, needs no attribute.

#define KERNEL_NAMESPACE sse2_kernels
#define KERNEL_TARGET
#define FLOAT_LANES 4
#define DOUBLE_LANES 2
namespace sse2_kernels {
inline unsigned lane_mask(int __attribute__((vector_size(16))) m) { return static_cast<unsigned>(_mm_movemask_ps((__m128)m)); }
}  // namespace sse2_kernels
#include "sudrik/simd_kernels.inc"
#undef KERNEL_NAMESPACE
#undef KERNEL_TARGET
#undef FLOAT_LANES
#undef DOUBLE_LANES

#define KERNEL_NAMESPACE avx2_kernels
#define KERNEL_TARGET __attribute__((target("avx2")))
#define FLOAT_LANES 8
#define DOUBLE_LANES 4
namespace avx2_kernels {
KERNEL_TARGET inline unsigned lane_mask(int __attribute__((vector_size(32))) m)
{
    return static_cast<unsigned>(_mm256_movemask_ps((__m256)m));
}
}  // namespace avx2_kernels
#include "sudrik/simd_kernels.inc"
#undef KERNEL_NAMESPACE
#undef KERNEL_TARGET
#undef FLOAT_LANES
#undef DOUBLE_LANES

#define KERNEL_NAMESPACE avx512_kernels
#define KERNEL_TARGET __attribute__((target("avx512f")))
#define FLOAT_LANES 16
#define DOUBLE_LANES 8
namespace avx512_kernels {
KERNEL_TARGET inline unsigned lane_mask(int __attribute__((vector_size(64))) m)
{
    return _mm512_test_epi32_mask((__m512i)m, (__m512i)m);
}
}  // namespace avx512_kernels
#include "sudrik/simd_kernels.inc"
#undef KERNEL_NAMESPACE
#undef KERNEL_TARGET
#undef FLOAT_LANES
#undef DOUBLE_LANES

bool simd_level_available(simd_level level)
{
    switch (level) {
    case simd_level::avx512:
        return __builtin_cpu_supports("avx512f");
    case simd_level::avx2:
        return __builtin_cpu_supports("avx2");
    case simd_level::sse2:
        return true;
    }
    return false;
}

void vote_cells(simd_level level, const float* xs, const float* ys, int count, double cosine, double sine,
                float ambiguity, int* cells)
{
    switch (level) {
    case simd_level::avx512:
        return avx512_kernels::vote_cells(xs, ys, count, cosine, sine, ambiguity, cells);
    case simd_level::avx2:
        return avx2_kernels::vote_cells(xs, ys, count, cosine, sine, ambiguity, cells);
    case simd_level::sse2:
        return sse2_kernels::vote_cells(xs, ys, count, cosine, sine, ambiguity, cells);
    }
}

void row_values(simd_level level, double distance, double cos_theta, double sin_theta, int first_column,
                int count, std::uint32_t* rows)
{
    switch (level) {
    case simd_level::avx512:
        return avx512_kernels::row_values(distance, cos_theta, sin_theta, first_column, count, rows);
    case simd_level::avx2:
        return avx2_kernels::row_values(distance, cos_theta, sin_theta, first_column, count, rows);
    case simd_level::sse2:
        return sse2_kernels::row_values(distance, cos_theta, sin_theta, first_column, count, rows);
    }
}

#else

// Elsewhere the values are worked one by one, in double precision.
bool simd_level_available(simd_level level) { return level == simd_level::sse2; }

void vote_cells(simd_level, const float* xs, const float* ys, int count, double cosine, double sine, float,
                int* cells)
{
    for (int i = 0; i < count; ++i)
        cells[i] = vote_cell(xs[i], ys[i], cosine, sine);
}

void row_values(simd_level, double distance, double cos_theta, double sin_theta, int first_column, int count,
                std::uint32_t* rows)
{
    for (int i = 0; i < count; ++i)
        rows[i] = row_value(distance, cos_theta, sin_theta, first_column + i);
}

#endif

simd_level best_simd_level()
{
    static const simd_level best = simd_level_available(simd_level::avx512) ? simd_level::avx512
                                   : simd_level_available(simd_level::avx2) ? simd_level::avx2
                                                                             : simd_level::sse2;
    return best;
}

const char* simd_level_name(simd_level level)
{
    switch (level) {
    case simd_level::avx512:
        return "AVX-512";
    case simd_level::avx2:
        return "AVX2";
    case simd_level::sse2:
        return "SSE2";
    }
    return "";
}
