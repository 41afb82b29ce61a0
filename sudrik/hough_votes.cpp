#include "sudrik/hough_votes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "sudrik/line_geometry.h"

// Exactness. A vote is |round_to_int(x cos + y sin)| with each product and
// the sum rounded to double (the build forbids fused multiply-add). The SIMD
// count first works the sum in fixed or single precision, eight or sixteen
// at a time, and works a vote again in double wherever the cheaper sum lies
// too near a rounding boundary (a half for positive sums, a whole number for
// negative ones) for its cell to be sure. So the table is the double-
// precision one, whatever the image.
//
// Fixed point: cos and sin times 2^b rounded to whole numbers C and S are
// each within 1/2 of the exact products (scaling a double by 2^b is exact),
// so the whole-number sum x C + y S, computed exactly, lies within
// (x + y) / 2 of 2^b times the exact value; the double sum lies within
// 2^-51 (x + y) of the exact value, which is below one unit of 2^-b. A
// margin of extent / 2 + 2 units, extent bounding x + y, covers both. b is
// the most bits that keep the sums in 31 bits; a lane is worked again with
// odds of about extent / 2^b, small while b is 19 or more (frames up to
// about 4,000 bytes wide and tall together). Larger frames take the single-
// precision sum.
//
// Single precision: with u = 2^-24, x and y exact whole numbers and
// |cos|, |sin| <= 1, rounding cos and sin to float, the two products and the
// sum put the float sum within 3u (|x cos| + |y sin|) of the exact value, and
// the double sum lies within 2^-52 of it times the same: the two differ by
// less than ambiguity = 3.0001 u extent. A vote is worked again when its
// float sum lies within twice that of a boundary.
//
// Speed. Points are walked four angles at a time, so the group's rows of the
// table stay in the first-level cache, and in chunks, each in two passes:
// first the cells of the chunk's votes are worked out, then they are counted.
// Counting right after each computation makes the processor guess whether an
// increment touches the cell of one still being computed, and it guesses
// wrong often, since nearby edge points vote alike. In the counting pass the
// four angles and two partial rows of each are taken in turn, so repeated
// increments of one cell do not wait on each other (one angle with two rows
// was half again as slow); the rows' last cell takes the votes at 800 or
// more.

namespace {

// Angles counted together, points per chunk, partial rows per angle.
constexpr int angle_group = 4;
constexpr int chunk_points = 512;
constexpr int partial_rows = 2;
constexpr int partial_stride = hough_distances + 16;  // keeps the rows off one cache set
constexpr double float_error_per_extent = 3.0001 / (1 << 24);
// Above this the float sums would be ambiguous too often to be worth it.
constexpr float largest_ambiguity = 1.0f / 8;
// Below this many fraction bits the fixed-point sums would be worked again
// too often; the float sums take over.
constexpr int fewest_fixed_bits = 19;

struct vote_buffers {
    alignas(64) std::uint16_t cells[angle_group][chunk_points];
    alignas(64) std::uint16_t partial[angle_group][partial_rows][partial_stride];
};

// Consecutive votes of one angle often fall in one cell, and an increment
// waits for the one before it to the same cell. Taking the group's angles in
// turn, each into one of its partial rows in turn, puts eight other
// increments between two to the same row. Cells are 16 bits, so one load
// brings four of an angle's and the loads leave the memory ports to the
// increments.
void count_cells(vote_buffers& b, int angles, int count)
{
    constexpr int per_load = sizeof(std::uint64_t) / sizeof(std::uint16_t);
    int i = 0;
    if (angles == angle_group) {
        for (; i + per_load <= count; i += per_load) {
            std::uint64_t four[angle_group];
            for (int g = 0; g < angle_group; ++g)
                std::memcpy(&four[g], &b.cells[g][i], sizeof four[g]);
#pragma GCC unroll 4
            for (int j = 0; j < per_load; ++j)
#pragma GCC unroll 4
                for (int g = 0; g < angle_group; ++g)
                    ++b.partial[g][j % partial_rows][(four[g] >> (16 * j)) & 0xFFFF];
        }
    }
    for (; i < count; ++i)
        for (int g = 0; g < angles; ++g)
            ++b.partial[g][0][b.cells[g][i]];
}

// Adds an angle's partial rows into its row of the table and clears them.
void fold_partials(vote_buffers& b, int g, int* row)
{
    for (int d = 0; d < hough_distances; ++d) {
        int sum = 0;
        for (int p = 0; p < partial_rows; ++p)
            sum += b.partial[g][p][d];
        row[d] += sum;
    }
    std::memset(b.partial[g], 0, sizeof b.partial[g]);
}

// A group of angles at a time, chunk by chunk: the cells of the chunk's
// votes, then their count. cells(first, n, k, out) works the cells of points
// first..first+n-1 at angle k. A partial cell takes at most one vote a
// point, so the 16-bit partial rows are added into the table before they
// could hold 65,536.
template <class cells_function>
void count_votes_with(const edge_points& points, int first_angle, int last_angle, int* table,
                      cells_function cells)
{
    constexpr int points_per_fold = std::numeric_limits<std::uint16_t>::max() + 1 - chunk_points;
    vote_buffers b;
    std::memset(b.partial, 0, sizeof b.partial);
    const int count = static_cast<int>(points.xs.size());
    for (int k = first_angle; k < last_angle; k += angle_group) {
        const int angles = std::min(angle_group, last_angle - k);
        int* rows = table + k * hough_distances;
        std::memset(rows, 0, sizeof(int) * angles * hough_distances);
        int unfolded = 0;
        for (int first = 0; first < count; first += chunk_points) {
            const int n = std::min(chunk_points, count - first);
            if (unfolded > points_per_fold) {
                for (int g = 0; g < angles; ++g)
                    fold_partials(b, g, rows + g * hough_distances);
                unfolded = 0;
            }
            for (int g = 0; g < angles; ++g)
                cells(first, n, k + g, b.cells[g]);
            count_cells(b, angles, n);
            unfolded += n;
        }
        for (int g = 0; g < angles; ++g)
            fold_partials(b, g, rows + g * hough_distances);
    }
}

// The most fraction bits b for which the largest t the fixed-point kernel
// forms, |x C + y S| + 2^(b-1) + margin with |C|, |S| <= 2^b + 1/2, fits in
// 31 bits.
int fixed_bits_for(int extent)
{
    int bits = 0;
    for (int b = 1; b <= 30; ++b) {
        const std::int64_t one = std::int64_t{1} << b;
        const std::int64_t largest = std::int64_t{extent} * one + (extent + 1) / 2 + one / 2 + extent / 2 + 2;
        if (largest <= std::numeric_limits<std::int32_t>::max())
            bits = b;
    }
    return bits;
}

fixed_angle fixed_form(double cosine, double sine, int bits, int extent)
{
    fixed_angle angle;
    angle.bits = bits;
    angle.cosine = static_cast<std::int32_t>(std::nearbyint(std::ldexp(cosine, bits)));
    angle.sine = static_cast<std::int32_t>(std::nearbyint(std::ldexp(sine, bits)));
    angle.margin = extent / 2 + 2;
    return angle;
}

float ambiguity_of(const edge_points& points)
{
    const float bound = static_cast<float>(float_error_per_extent * points.extent);
    return std::nextafter(bound, std::numeric_limits<float>::infinity());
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
// together when all are zero; in a word that is not, the non-zero bytes are
// found from one bit each. The lists grow by whole words and are cut to
// length at the end, so most bytes cost no test of room.
void collect_edge_points(const IplImage* edges, edge_points& points)
{
    constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7FULL;
    const int step = edges->widthStep;
    points.extent = std::max(0, step - 1) + std::max(0, edges->height - 1);
    points.xs.resize(points.xs.capacity());
    points.ys.resize(points.ys.capacity());
    std::size_t n = 0;
    auto make_room = [&] {
        if (n + 8 > points.xs.size()) {
            const std::size_t size = std::max<std::size_t>(2 * points.xs.size(), 4096);
            points.xs.resize(size);
            points.ys.resize(size);
        }
    };
    for (int y = 0; y < edges->height; ++y) {
        const unsigned char* row = reinterpret_cast<const unsigned char*>(edges->imageData)
                                   + static_cast<long>(y) * step;
        int x = 0;
        for (; x + 8 <= step; x += 8) {
            std::uint64_t word;
            std::memcpy(&word, row + x, sizeof word);
            if (word == 0)
                continue;
            make_room();
            // The top bit of each byte: set where the byte is not zero.
            std::uint64_t set = (((word & low_bits) + low_bits) | word) & ~low_bits;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            set = __builtin_bswap64(set);
#endif
            for (; set != 0; set &= set - 1) {
                points.xs[n] = x + __builtin_ctzll(set) / 8;
                points.ys[n++] = y;
            }
        }
        for (; x < step; ++x)
            if (row[x] != 0) {
                make_room();
                points.xs[n] = x;
                points.ys[n++] = y;
            }
    }
    points.xs.resize(n);
    points.ys.resize(n);
}

void count_votes_portable(const edge_points& points, int first_angle, int last_angle, int* table)
{
    const double* cosines = vote_cosines();
    const double* sines = vote_sines();
    count_votes_with(points, first_angle, last_angle, table, [&](int first, int n, int k, std::uint16_t* cells) {
        for (int i = 0; i < n; ++i)
            cells[i] = vote_cell(points.xs[first + i], points.ys[first + i], cosines[k], sines[k]);
    });
}

void count_votes_simd(simd_level level, const edge_points& points, int first_angle, int last_angle,
                      int* table)
{
    const double* cosines = vote_cosines();
    const double* sines = vote_sines();
    // SSE2 has no multiply of 32-bit lanes; its float sums are the faster.
    if (const int bits = fixed_bits_for(points.extent); bits >= fewest_fixed_bits && level != simd_level::sse2) {
        fixed_angle fixed[hough_angles];
        for (int k = first_angle; k < last_angle; ++k)
            fixed[k] = fixed_form(cosines[k], sines[k], bits, points.extent);
        count_votes_with(points, first_angle, last_angle, table, [&](int first, int n, int k, std::uint16_t* cells) {
            vote_cells_fixed(level, points.xs.data() + first, points.ys.data() + first, n, fixed[k], cosines[k],
                             sines[k], cells);
        });
        return;
    }
    const float ambiguity = ambiguity_of(points);
    if (!(ambiguity < largest_ambiguity)) {
        count_votes_portable(points, first_angle, last_angle, table);
        return;
    }
    count_votes_with(points, first_angle, last_angle, table, [&](int first, int n, int k, std::uint16_t* cells) {
        vote_cells(level, points.xs.data() + first, points.ys.data() + first, n, cosines[k], sines[k],
                   ambiguity, cells);
    });
}
