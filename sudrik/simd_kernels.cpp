/*
 * Works out vote cells, vote pairs, row values and non-zero byte masks at a chosen instruction
 * set. On x86-64 the kernels' source is included three times, each time after a namespace of small
 * helpers and the macros that fix the vector widths, and the public functions pass their arguments
 * on to the version the level names. In other builds plain loops give the same results. A caller
 * takes the level from best_simd_level, or asks simd_level_available first, since the functions
 * that do the work don't check it.
 */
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
// The lane counts must agree with the helpers' vector size: 16 bytes hold four floats or two
// doubles.
#define FLOAT_LANES 4
#define DOUBLE_LANES 2
namespace sse2_kernels {
// Gathers the sign bit of each lane, lane 0 in bit 0. The lanes must be all ones or all zeros, as
// comparisons leave them: lanes -1, 0, 0, -1 give binary 1001, which is 9.
inline unsigned lane_mask(int __attribute__((vector_size(16))) m) { return static_cast<unsigned>(_mm_movemask_ps((__m128)m)); }
inline unsigned lanes_below(int __attribute__((vector_size(16))) a, int __attribute__((vector_size(16))) b)
{
    return lane_mask(a < b);
}
// Rounds by the processor's current mode, by default to nearest with halves to even, so 2.5 gives
// 2 where round_to_int gives 3. Values near a rounding boundary therefore need the second,
// double-precision working.
inline int __attribute__((vector_size(16))) nearest_ints(float __attribute__((vector_size(16))) v)
{
    return (int __attribute__((vector_size(16))))_mm_cvtps_epi32((__m128)v);
}
// Cells are below 2^15, so the signed narrowing keeps them.
inline void store_cells(std::uint16_t* cells, int __attribute__((vector_size(16))) rho)
{
    // The same four lanes are packed into both halves, so the low 8 bytes hold the four cells, and
    // just those are copied. The copy needs no alignment and writes nothing past the fourth cell.
    const __m128i narrow = _mm_packs_epi32((__m128i)rho, (__m128i)rho);
    std::memcpy(cells, &narrow, 8);
}
}  // namespace sse2_kernels
#include "sudrik/simd_kernels.inc"
#undef KERNEL_NAMESPACE
#undef KERNEL_TARGET
#undef FLOAT_LANES
#undef DOUBLE_LANES

#define KERNEL_NAMESPACE avx2_kernels
// The helpers carry the same target as the kernels that call them, since the compiler refuses AVX2
// intrinsics in a function built for the baseline.
#define KERNEL_TARGET __attribute__((target("avx2")))
#define FLOAT_LANES 8
#define DOUBLE_LANES 4
namespace avx2_kernels {
KERNEL_TARGET inline unsigned lane_mask(int __attribute__((vector_size(32))) m)
{
    return static_cast<unsigned>(_mm256_movemask_ps((__m256)m));
}
KERNEL_TARGET inline unsigned lanes_below(int __attribute__((vector_size(32))) a, int __attribute__((vector_size(32))) b)
{
    return lane_mask(a < b);
}
KERNEL_TARGET inline int __attribute__((vector_size(32))) nearest_ints(float __attribute__((vector_size(32))) v)
{
    return (int __attribute__((vector_size(32))))_mm256_cvtps_epi32((__m256)v);
}
KERNEL_TARGET inline void store_cells(std::uint16_t* cells, int __attribute__((vector_size(32))) rho)
{
    // The two 128-bit halves are packed as separate operands, which keeps the cells in lane order
    // 0 to 7. The 256-bit pack works within each half and would interleave them.
    const __m128i narrow = _mm_packs_epi32(_mm256_castsi256_si128((__m256i)rho), _mm256_extracti128_si256((__m256i)rho, 1));
    std::memcpy(cells, &narrow, sizeof narrow);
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
    // Sets a bit for each lane that is not zero, where the narrower sets read the sign bit. The
    // two agree on lanes that are all ones or all zeros.
    return _mm512_test_epi32_mask((__m512i)m, (__m512i)m);
}
// The comparison's own mask, with no vector of lanes in between.
KERNEL_TARGET inline unsigned lanes_below(int __attribute__((vector_size(64))) a, int __attribute__((vector_size(64))) b)
{
    return _mm512_cmplt_epi32_mask((__m512i)a, (__m512i)b);
}
KERNEL_TARGET inline int __attribute__((vector_size(64))) nearest_ints(float __attribute__((vector_size(64))) v)
{
    // The mask 0xFFFF keeps all sixteen lanes, so nothing is zeroed.
    return (int __attribute__((vector_size(64))))_mm512_maskz_cvtps_epi32(0xFFFF, (__m512)v);
}
KERNEL_TARGET inline void store_cells(std::uint16_t* cells, int __attribute__((vector_size(64))) rho)
{
    // This narrowing drops the high bits where the other sets' packing saturates; for cells below
    // 2^15 both give the same value.
    const __m256i narrow = _mm512_maskz_cvtepi32_epi16(0xFFFF, (__m512i)rho);
    std::memcpy(cells, &narrow, sizeof narrow);
}
}  // namespace avx512_kernels
#include "sudrik/simd_kernels.inc"
#undef KERNEL_NAMESPACE
#undef KERNEL_TARGET
#undef FLOAT_LANES
#undef DOUBLE_LANES

namespace {

// Sets the bits of bytes first to count - 1 one at a time, for the bytes left after the last whole
// vector. It only adds bits, so the words must have been cleared before.
void nonzero_tail(const unsigned char* bytes, int first, int count, std::uint64_t* bits)
{
    for (int x = first; x < count; ++x)
        if (bytes[x] != 0)
            bits[x / 64] |= std::uint64_t{1} << (x % 64);
}

void nonzero_bytes_sse2(const unsigned char* bytes, int count, std::uint64_t* bits)
{
    // Clears whole words, rounded up: 70 bytes take two words, so bits must have room for both.
    // The loops below only OR bits in and rely on this.
    std::memset(bits, 0, sizeof(std::uint64_t) * ((count + 63) / 64));
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        __m128i v;
        std::memcpy(&v, bytes + x, sizeof v);
        // The comparison marks the zero bytes, so the mask is inverted below. The inversion also
        // sets the upper 16 bits, which must be masked off or they would mark bytes not yet looked
        // at.
        const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
        // x is a multiple of 16, so the 16 bits never straddle two words: at x = 48 they fill bits
        // 48 to 63 of word 0.
        bits[x / 64] |= std::uint64_t{~zeros & 0xFFFFu} << (x % 64);
    }
    nonzero_tail(bytes, x, count, bits);
}

// AVX-512 processors have AVX2 too; its 32 bytes at a time are plenty.
__attribute__((target("avx2"))) void nonzero_bytes_avx2(const unsigned char* bytes, int count, std::uint64_t* bits)
{
    std::memset(bits, 0, sizeof(std::uint64_t) * ((count + 63) / 64));
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 32 <= count; x += 32) {
        __m256i v;
        std::memcpy(&v, bytes + x, sizeof v);
        // All 32 bits of the mask are in use, so its inversion needs no masking as in the SSE2
        // version. The shift below is 0 or 32.
        const auto zeros = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero)));
        bits[x / 64] |= std::uint64_t{~zeros} << (x % 64);
    }
    // With 70 bytes the vector loop stops at x = 64 and the tail takes bytes 64 to 69.
    nonzero_tail(bytes, x, count, bits);
}

}  // namespace

// Calls a kernel in the level's own version.
#define CALL_AT_LEVEL(level, call)    \
    switch (level) {                  \
    case simd_level::avx512:          \
        return avx512_kernels::call;  \
    case simd_level::avx2:            \
        return avx2_kernels::call;    \
    case simd_level::sse2:            \
        return sse2_kernels::call;    \
    }

void nonzero_bytes(simd_level level, const unsigned char* bytes, int count, std::uint64_t* bits)
{
    if (level == simd_level::sse2)
        nonzero_bytes_sse2(bytes, count, bits);
    else
        nonzero_bytes_avx2(bytes, count, bits);
}

bool simd_level_available(simd_level level)
{
    switch (level) {
    case simd_level::avx512:
        // The foundation set is enough, as the AVX-512 kernels are compiled for avx512f alone.
        return __builtin_cpu_supports("avx512f");
    case simd_level::avx2:
        return __builtin_cpu_supports("avx2");
    case simd_level::sse2:
        return true;
    }
    return false;
}

void vote_cells(simd_level level, const std::int32_t* xs, const std::int32_t* ys, int count, double cosine,
                double sine, float ambiguity, int distances, std::uint16_t* cells)
{
    // The macro returns from inside its switch. The level must be available, or the processor
    // meets instructions it does not have.
    CALL_AT_LEVEL(level, vote_cells(xs, ys, count, cosine, sine, ambiguity, distances, cells));
}

void vote_pairs(simd_level level, const std::int32_t* xs, const std::int32_t* ys, int count,
                pair_direction direction, double cosine, double sine, float ambiguity, int distances,
                std::uint16_t* cells, std::uint32_t* addends)
{
    CALL_AT_LEVEL(level, vote_pairs(xs, ys, count, direction, cosine, sine, ambiguity, distances, cells, addends));
}

void vote_cells_fixed(simd_level level, const std::int32_t* xs, const std::int32_t* ys, int count,
                      const fixed_angle& angle, double cosine, double sine, int distances, std::uint16_t* cells)
{
    // The double-precision cosine and sine go along with the fixed-point angle, because sums
    // within its margin of a boundary are worked again from them.
    CALL_AT_LEVEL(level, vote_cells_fixed(xs, ys, count, angle, cosine, sine, distances, cells));
}

void vote_pairs_fixed(simd_level level, const std::int32_t* xs, const std::int32_t* ys, int count,
                      pair_direction direction, const fixed_angle& angle, double cosine, double sine, int distances,
                      std::uint16_t* cells, std::uint32_t* addends)
{
    CALL_AT_LEVEL(level, vote_pairs_fixed(xs, ys, count, direction, angle, cosine, sine, distances, cells, addends));
}

void row_values(simd_level level, double distance, double cos_theta, double sin_theta, int first_column,
                int count, std::uint32_t* rows)
{
    CALL_AT_LEVEL(level, row_values(distance, cos_theta, sin_theta, first_column, count, rows));
}

#undef CALL_AT_LEVEL

#else

// Elsewhere the values are worked one by one, in double precision.
bool simd_level_available(simd_level level) { return level == simd_level::sse2; }

// The ambiguity goes unused here: each sum is in double precision from the start, so none needs
// working again.
void vote_cells(simd_level, const std::int32_t* xs, const std::int32_t* ys, int count, double cosine, double sine,
                float, int distances, std::uint16_t* cells)
{
    for (int i = 0; i < count; ++i)
        cells[i] = vote_cell(xs[i], ys[i], cosine, sine, distances);
}

void vote_pairs(simd_level, const std::int32_t* xs, const std::int32_t* ys, int count, pair_direction direction,
                double cosine, double sine, float, int distances, std::uint16_t* cells, std::uint32_t* addends)
{
    // The step to the second point: (5, 7) is paired with (6, 7) along a row and with (5, 8) down
    // a column.
    const int dx = direction == pair_direction::along_row, dy = 1 - dx;
    // Votes for cells 12 and 13 give cell 12 and addend 0x10001; two votes for cell 12 give cell
    // 12 and addend 2.
    for (int i = 0; i < count; ++i)
        pair_increment(vote_cell(xs[i], ys[i], cosine, sine, distances),
                       vote_cell(xs[i] + dx, ys[i] + dy, cosine, sine, distances), cells[i], addends[i]);
}

void vote_cells_fixed(simd_level, const std::int32_t* xs, const std::int32_t* ys, int count, const fixed_angle&,
                      double cosine, double sine, int distances, std::uint16_t* cells)
{
    for (int i = 0; i < count; ++i)
        cells[i] = vote_cell(xs[i], ys[i], cosine, sine, distances);
}

void vote_pairs_fixed(simd_level level, const std::int32_t* xs, const std::int32_t* ys, int count,
                      pair_direction direction, const fixed_angle&, double cosine, double sine, int distances,
                      std::uint16_t* cells, std::uint32_t* addends)
{
    // The 0 stands in the place of the ambiguity, which this build's vote_pairs ignores.
    vote_pairs(level, xs, ys, count, direction, cosine, sine, 0, distances, cells, addends);
}

void nonzero_bytes(simd_level, const unsigned char* bytes, int count, std::uint64_t* bits)
{
    std::memset(bits, 0, sizeof(std::uint64_t) * ((count + 63) / 64));
    for (int x = 0; x < count; ++x)
        if (bytes[x] != 0)
            bits[x / 64] |= std::uint64_t{1} << (x % 64);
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
    // Asked from the widest set down, once, at the first call; the language makes this
    // initialisation safe when several threads call at the same time. Outside x86-64 only sse2 is
    // available, so that level then means the plain loops.
    static const simd_level best = simd_level_available(simd_level::avx512) ? simd_level::avx512
                                   : simd_level_available(simd_level::avx2) ? simd_level::avx2
                                                                             : simd_level::sse2;
    return best;
}

// Returns a string literal, which the caller must not free.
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
