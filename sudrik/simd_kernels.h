#pragma once

// The line viewer's two inner loops, several values at a time: the cells of
// a run of votes, and the row values of a run of columns. Each has a version
// for SSE2, AVX2 and AVX-512, made from one source; the processor's best is
// chosen once. Every result is exactly the one the double-precision formula
// gives value by value.

#include <cstdint>

enum class simd_level { sse2, avx2, avx512 };

// The best level this processor runs.
simd_level best_simd_level();
// Whether this processor runs the level.
bool simd_level_available(simd_level level);
const char* simd_level_name(simd_level level);

// cells[i] = min(|round_to_int(xs[i] * cosine + ys[i] * sine)|, distances)
// for each of the `count` points, in a table of `distances` cells a row (1 to
// most_distances: the cell past the row takes the votes dropped), worked in
// single precision first. A value whose
// single-precision sum lies within `ambiguity` of a rounding boundary is
// worked again in double precision; `ambiguity` must bound the difference
// between the two sums (see hough_votes.cpp) and be below 1/4.
void vote_cells(simd_level level, const std::int32_t* xs, const std::int32_t* ys, int count, double cosine,
                double sine, float ambiguity, int distances, std::uint16_t* cells);

// An angle in fixed point: `cosine` and `sine` are the angle's cosine and sine
// times 2^bits, rounded to whole numbers. The sum xs[i] * cosine + ys[i] *
// sine must fit in 31 bits with 2^bits to spare, and `margin`, in units of
// 2^-bits, must bound its distance from the double-precision sum times 2^bits.
struct fixed_angle {
    std::int32_t cosine = 0;
    std::int32_t sine = 0;
    int bits = 0;
    std::int32_t margin = 0;
};

// The same cells as vote_cells, from exact sums in fixed point: a sum within
// the angle's margin of a rounding boundary is worked again from `cosine` and
// `sine` in double precision.
void vote_cells_fixed(simd_level level, const std::int32_t* xs, const std::int32_t* ys, int count,
                      const fixed_angle& angle, double cosine, double sine, int distances, std::uint16_t* cells);

// Two points side by side or one above the other vote for cells a and b
// that are equal or neighbours. Counted into 16-bit cells, the pair is one
// 32-bit addition at cell min(a, b): 2 when both votes fall there, 0x10001
// when one falls there and one in the next cell.
constexpr std::uint32_t both_votes_in_one_cell = 2;
constexpr std::uint32_t one_vote_in_each_cell = 0x10001;

// The lower cell and the addend of a pair whose points vote for cells `a` and
// `b`, worked without a branch, since whether the cells are equal is as likely
// as not.
inline void pair_increment(int a, int b, std::uint16_t& cell, std::uint32_t& addend)
{
    cell = static_cast<std::uint16_t>(a < b ? a : b);
    addend = both_votes_in_one_cell
             + static_cast<std::uint32_t>(a != b) * (one_vote_in_each_cell - both_votes_in_one_cell);
}

// The second point of a pair: (x + 1, y) or (x, y + 1).
enum class pair_direction { along_row, down_column };

// The cells and addends of the `count` pairs whose first points are (xs[i],
// ys[i]), from single-precision sums as vote_cells works them, or from
// fixed-point ones as vote_cells_fixed does.
void vote_pairs(simd_level level, const std::int32_t* xs, const std::int32_t* ys, int count,
                pair_direction direction, double cosine, double sine, float ambiguity, int distances,
                std::uint16_t* cells, std::uint32_t* addends);
void vote_pairs_fixed(simd_level level, const std::int32_t* xs, const std::int32_t* ys, int count,
                      pair_direction direction, const fixed_angle& angle, double cosine, double sine, int distances,
                      std::uint16_t* cells, std::uint32_t* addends);

// Sets bit i of bits[w] where byte 64 w + i of the `count` bytes is not zero;
// the bits past `count` are left clear.
void nonzero_bytes(simd_level level, const unsigned char* bytes, int count, std::uint64_t* bits);

// rows[i] = round_to_int((distance - cos_theta * x) / sin_theta) for the
// columns x = first_column + i, i below count, stored bit for bit as unsigned.
void row_values(simd_level level, double distance, double cos_theta, double sin_theta,
                int first_column, int count, std::uint32_t* rows);
