#include "sudrik/hough_votes.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "sudrik/hough_acc.h"
#include "sudrik/rounding.h"

// Exactness: every vote is x * cos + y * sin with each product and the sum
// rounded to double, then round_to_int, then the absolute value. The build
// forbids fused multiply-add (-ffp-contract=off) and the AVX2 kernel is
// compiled for AVX2 only, without FMA, so both kernels round alike.
//
// Speed: points are walked angle by angle, so one row of the table stays in
// cache. Consecutive points often vote for the same cell, and each increment
// would wait for the one before; four partial rows, one per point of a group
// of four, break that chain. Their last cell takes the votes at 800 or more.

namespace {

constexpr int partial_rows = 4;
constexpr int dropped_cell = hough_distances;
constexpr int partial_stride = hough_distances + 16;  // keeps the rows off one cache set

struct partial_table {
    alignas(64) int cells[partial_rows][partial_stride];
};

inline int cell_of(double sum)
{
    const int r = round_to_int(sum);
    const unsigned rho = r < 0 ? 0u - static_cast<unsigned>(r) : static_cast<unsigned>(r);
    return rho < static_cast<unsigned>(hough_distances) ? static_cast<int>(rho) : dropped_cell;
}

// Folds the partial rows into row k of the table and clears them.
void fold_partials(partial_table& partial, int* row)
{
    for (int d = 0; d < hough_distances; ++d) {
        int sum = 0;
        for (int p = 0; p < partial_rows; ++p)
            sum += partial.cells[p][d];
        row[d] = sum;
    }
    std::memset(partial.cells, 0, sizeof partial.cells);
}

}  // namespace

void count_votes_portable(const double* xs, const double* ys, int count, const double* cosines,
                          const double* sines, int* table)
{
    partial_table partial;
    std::memset(partial.cells, 0, sizeof partial.cells);
    for (int k = 0; k < hough_angles; ++k) {
        const double c = cosines[k];
        const double s = sines[k];
        int i = 0;
        for (; i + partial_rows <= count; i += partial_rows)
            for (int p = 0; p < partial_rows; ++p)
                ++partial.cells[p][cell_of(xs[i + p] * c + ys[i + p] * s)];
        for (; i < count; ++i)
            ++partial.cells[0][cell_of(xs[i] * c + ys[i] * s)];
        fold_partials(partial, table + k * hough_distances);
    }
}

#if defined(__x86_64__)

// The same steps four points at a time. The rounding is done on doubles that
// hold whole numbers: t, t + 1 and their absolute values are exact there.
__attribute__((target("avx2"))) void count_votes_avx2(const double* xs, const double* ys,
                                                      int count, const double* cosines,
                                                      const double* sines, int* table)
{
    partial_table partial;
    std::memset(partial.cells, 0, sizeof partial.cells);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d dropped = _mm256_set1_pd(dropped_cell);
    alignas(16) int cells[partial_rows];
    for (int k = 0; k < hough_angles; ++k) {
        const __m256d c = _mm256_set1_pd(cosines[k]);
        const __m256d s = _mm256_set1_pd(sines[k]);
        int i = 0;
        for (; i + partial_rows <= count; i += partial_rows) {
            const __m256d sum = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(xs + i), c),
                                              _mm256_mul_pd(_mm256_loadu_pd(ys + i), s));
            const __m256d t = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(sum));
            const __m256d up = _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(sum, t), half, _CMP_GE_OQ), one);
            const __m256d rho = _mm256_andnot_pd(sign, _mm256_add_pd(t, up));
            _mm_store_si128(reinterpret_cast<__m128i*>(cells),
                            _mm256_cvttpd_epi32(_mm256_min_pd(rho, dropped)));
            ++partial.cells[0][cells[0]];
            ++partial.cells[1][cells[1]];
            ++partial.cells[2][cells[2]];
            ++partial.cells[3][cells[3]];
        }
        const double cs = cosines[k], sn = sines[k];
        for (; i < count; ++i)
            ++partial.cells[0][cell_of(xs[i] * cs + ys[i] * sn)];
        fold_partials(partial, table + k * hough_distances);
    }
}

bool avx2_available()
{
    return __builtin_cpu_supports("avx2");
}

#else

void count_votes_avx2(const double* xs, const double* ys, int count, const double* cosines,
                      const double* sines, int* table)
{
    count_votes_portable(xs, ys, count, cosines, sines, table);
}

bool avx2_available() { return false; }

#endif
