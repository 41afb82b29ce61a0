#include "sudrik/hough_votes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
// cache, and in chunks, each in two passes: first the cells of the chunk's
// votes are worked out, then they are counted. Counting right after each
// computation makes the processor guess whether an increment touches the
// cell of one still being computed, and it guesses wrong often, since nearby
// edge points vote alike. In the counting pass, partial rows, taken in turn
// by consecutive votes, keep repeated increments of one cell from waiting
// on each other (two measured fastest; four were slower still than one);
// their last cell takes the votes at 800 or more.

namespace {

constexpr int chunk_points = 2048;
constexpr int partial_rows = 2;
constexpr int dropped_cell = hough_distances;
constexpr int partial_stride = hough_distances + 16;  // keeps the rows off one cache set

struct vote_buffers {
    alignas(64) int cells[chunk_points];
    alignas(64) int partial[partial_rows][partial_stride];
};

inline int cell_of(double sum)
{
    const int r = round_to_int(sum);
    const unsigned rho = r < 0 ? 0u - static_cast<unsigned>(r) : static_cast<unsigned>(r);
    return rho < static_cast<unsigned>(hough_distances) ? static_cast<int>(rho) : dropped_cell;
}

void count_cells(vote_buffers& b, int count)
{
    int i = 0;
    for (; i + partial_rows <= count; i += partial_rows)
        for (int p = 0; p < partial_rows; ++p)
            ++b.partial[p][b.cells[i + p]];
    for (; i < count; ++i)
        ++b.partial[0][b.cells[i]];
}

// Folds the partial rows into a row of the table and clears them.
void fold_partials(vote_buffers& b, int* row)
{
    for (int d = 0; d < hough_distances; ++d) {
        int sum = 0;
        for (int p = 0; p < partial_rows; ++p)
            sum += b.partial[p][d];
        row[d] = sum;
    }
    std::memset(b.partial, 0, sizeof b.partial);
}

void cells_portable(const double* xs, const double* ys, int count, double c, double s, int* cells)
{
    for (int i = 0; i < count; ++i)
        cells[i] = cell_of(xs[i] * c + ys[i] * s);
}

using cells_function = void (*)(const double* xs, const double* ys, int count, double c,
                                double s, int* cells);

// Angle by angle, chunk by chunk: the cells of the chunk's votes, then their count.
void count_votes_with(cells_function cells, const double* xs, const double* ys, int count,
                      const double* cosines, const double* sines, int* table)
{
    vote_buffers b;
    std::memset(b.partial, 0, sizeof b.partial);
    for (int k = 0; k < hough_angles; ++k) {
        for (int first = 0; first < count; first += chunk_points) {
            const int n = std::min(chunk_points, count - first);
            cells(xs + first, ys + first, n, cosines[k], sines[k], b.cells);
            count_cells(b, n);
        }
        fold_partials(b, table + k * hough_distances);
    }
}

struct angle_table {
    double cosines[hough_angles];
    double sines[hough_angles];
};

const angle_table& angles()
{
    static const angle_table table = [] {
        angle_table t;
        for (int k = 0; k < hough_angles; ++k) {
            const double theta = k * degrees_to_radians;
            t.cosines[k] = std::cos(theta);
            t.sines[k] = std::sin(theta);
        }
        return t;
    }();
    return table;
}

}  // namespace

const double* vote_cosines() { return angles().cosines; }
const double* vote_sines() { return angles().sines; }

// Edge images are mostly zero: eight bytes are tested at once and skipped
// together when all are zero.
void collect_edge_points(const IplImage* edges, std::vector<double>& xs, std::vector<double>& ys)
{
    xs.clear();
    ys.clear();
    const int step = edges->widthStep;
    for (int y = 0; y < edges->height; ++y) {
        const unsigned char* row = reinterpret_cast<const unsigned char*>(edges->imageData)
                                   + static_cast<long>(y) * step;
        int x = 0;
        for (; x + 8 <= step; x += 8) {
            std::uint64_t word;
            std::memcpy(&word, row + x, sizeof word);
            if (word == 0)
                continue;
            for (int b = x; b < x + 8; ++b)
                if (row[b] != 0) {
                    xs.push_back(b);
                    ys.push_back(y);
                }
        }
        for (; x < step; ++x)
            if (row[x] != 0) {
                xs.push_back(x);
                ys.push_back(y);
            }
    }
}

void count_votes_portable(const double* xs, const double* ys, int count, const double* cosines,
                          const double* sines, int* table)
{
    count_votes_with(cells_portable, xs, ys, count, cosines, sines, table);
}

#if defined(__x86_64__)

namespace {

// The cells of four points at a time: t = trunc(sum) as integers, minus the
// all-ones mask where sum - t >= 0.5 (that is, plus 1), then the absolute
// value and the bound, all in integers once t is exact.
__attribute__((target("avx2"))) void cells_avx2(const double* xs, const double* ys, int count,
                                                double cosine, double sine, int* cells)
{
    const __m256d c = _mm256_set1_pd(cosine);
    const __m256d s = _mm256_set1_pd(sine);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256i low_halves = _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0);
    const __m128i dropped = _mm_set1_epi32(dropped_cell);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d sum = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(xs + i), c),
                                          _mm256_mul_pd(_mm256_loadu_pd(ys + i), s));
        const __m128i t = _mm256_cvttpd_epi32(sum);
        const __m256d up = _mm256_cmp_pd(_mm256_sub_pd(sum, _mm256_cvtepi32_pd(t)), half, _CMP_GE_OQ);
        const __m128i up32 = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(_mm256_castpd_si256(up), low_halves));
        const __m128i rho = _mm_abs_epi32(_mm_sub_epi32(t, up32));
        _mm_store_si128(reinterpret_cast<__m128i*>(cells + i), _mm_min_epu32(rho, dropped));
    }
    for (; i < count; ++i)
        cells[i] = cell_of(xs[i] * cosine + ys[i] * sine);
}

}  // namespace

void count_votes_avx2(const double* xs, const double* ys, int count, const double* cosines,
                      const double* sines, int* table)
{
    count_votes_with(cells_avx2, xs, ys, count, cosines, sines, table);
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
