#include "sudrik/hough_votes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>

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
// more. The increments themselves are what is left: about one a processor
// cycle, into cells in the first-level cache. Two points side by side in a
// row, two thirds of a typical edge image's, vote for the same or
// neighbouring cells at every angle, so a pair is counted with one 32-bit
// addition to two 16-bit cells, a third fewer increments in all.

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
    // A chunk's cells at each angle: of single points, or the pairs' lower
    // cells with what each pair adds there.
    alignas(64) std::uint16_t cells[angle_group][chunk_points];
    alignas(64) std::uint32_t addends[angle_group][chunk_points];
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

// One 32-bit addition a pair, at its lower cell: it adds to that cell and
// the next as two 16-bit counts, which never carry into each other because
// the partial rows are added into the table before a count could pass
// 65,535. The rows' spare cells past 800 take what a pair puts beyond the
// last.
void add_to_cells(std::uint16_t* row, std::uint16_t cell, std::uint32_t addend)
{
    std::uint32_t two;
    std::memcpy(&two, row + cell, sizeof two);
    two += addend;
    std::memcpy(row + cell, &two, sizeof two);
}

void count_pairs(vote_buffers& b, int angles, int count)
{
    int i = 0;
    if (angles == angle_group) {
        for (; i + partial_rows <= count; i += partial_rows)
#pragma GCC unroll 2
            for (int p = 0; p < partial_rows; ++p)
#pragma GCC unroll 4
                for (int g = 0; g < angle_group; ++g)
                    add_to_cells(b.partial[g][p], b.cells[g][i + p], b.addends[g][i + p]);
    }
    for (; i < count; ++i)
        for (int g = 0; g < angles; ++g)
            add_to_cells(b.partial[g][0], b.cells[g][i], b.addends[g][i]);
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

// A group of angles at a time, chunk by chunk, single points and then
// pairs: the cells of the chunk's votes, then their count.
// singles(first, n, k, cells) works the cells of single points first to
// first + n - 1 at angle k; pairs(first, n, k, cells, addends) the
// increments of those pairs. A 16-bit partial cell takes at most one vote a
// point, so the partial rows are added into the table before the points
// counted since could pass 65,535.
template <class singles_function, class pairs_function>
void count_votes_with(const edge_points& points, int first_angle, int last_angle, int* table,
                      singles_function singles, pairs_function pairs)
{
    constexpr int most_unfolded = std::numeric_limits<std::uint16_t>::max();
    vote_buffers b;
    std::memset(b.partial, 0, sizeof b.partial);
    const int single_count = static_cast<int>(points.xs.size());
    const int pair_count = static_cast<int>(points.pair_xs.size());
    for (int k = first_angle; k < last_angle; k += angle_group) {
        const int angles = std::min(angle_group, last_angle - k);
        int* rows = table + k * hough_distances;
        std::memset(rows, 0, sizeof(int) * angles * hough_distances);
        int unfolded = 0;
        auto make_room = [&](int more) {
            if (unfolded + more > most_unfolded) {
                for (int g = 0; g < angles; ++g)
                    fold_partials(b, g, rows + g * hough_distances);
                unfolded = 0;
            }
            unfolded += more;
        };
        for (int first = 0; first < single_count; first += chunk_points) {
            const int n = std::min(chunk_points, single_count - first);
            make_room(n);
            for (int g = 0; g < angles; ++g)
                singles(first, n, k + g, b.cells[g]);
            count_cells(b, angles, n);
        }
        for (int first = 0; first < pair_count; first += chunk_points) {
            const int n = std::min(chunk_points, pair_count - first);
            make_room(2 * n);
            for (int g = 0; g < angles; ++g)
                pairs(first, n, k + g, b.cells[g], b.addends[g]);
            count_pairs(b, angles, n);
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
// length at the end, so most bytes cost no test of room. Along a row each
// point waits for the next: one right beside it makes the two a pair.
void collect_edge_points(const IplImage* edges, edge_points& points)
{
    constexpr std::uint64_t low_bits = 0x7F7F7F7F7F7F7F7FULL;
    const int step = edges->widthStep;
    points.extent = std::max(0, step - 1) + std::max(0, edges->height - 1);
    for (std::vector<std::int32_t>* list : {&points.xs, &points.ys, &points.pair_xs, &points.pair_ys})
        list->resize(list->capacity());
    std::size_t singles = 0, pairs = 0;
    auto make_room = [&] {
        for (auto [xs, ys, used] : {std::tuple{&points.xs, &points.ys, singles},
                                    std::tuple{&points.pair_xs, &points.pair_ys, pairs}})
            if (used + 8 > xs->size()) {
                const std::size_t size = std::max<std::size_t>(2 * xs->size(), 4096);
                xs->resize(size);
                ys->resize(size);
            }
    };
    int waiting = -1;  // a point not yet paired, or -1
    int y = 0;
    auto take = [&](int x) {
        if (waiting >= 0 && x == waiting + 1) {
            points.pair_xs[pairs] = waiting;
            points.pair_ys[pairs++] = y;
            waiting = -1;
            return;
        }
        if (waiting >= 0) {
            points.xs[singles] = waiting;
            points.ys[singles++] = y;
        }
        waiting = x;
    };
    for (; y < edges->height; ++y) {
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
            for (; set != 0; set &= set - 1)
                take(x + __builtin_ctzll(set) / 8);
        }
        make_room();
        for (; x < step; ++x)
            if (row[x] != 0)
                take(x);
        if (waiting >= 0) {
            points.xs[singles] = waiting;
            points.ys[singles++] = y;
            waiting = -1;
        }
    }
    points.xs.resize(singles);
    points.ys.resize(singles);
    points.pair_xs.resize(pairs);
    points.pair_ys.resize(pairs);
}

void count_votes_portable(const edge_points& points, int first_angle, int last_angle, int* table)
{
    const double* cosines = vote_cosines();
    const double* sines = vote_sines();
    count_votes_with(
        points, first_angle, last_angle, table,
        [&](int first, int n, int k, std::uint16_t* cells) {
            for (int i = 0; i < n; ++i)
                cells[i] = vote_cell(points.xs[first + i], points.ys[first + i], cosines[k], sines[k]);
        },
        [&](int first, int n, int k, std::uint16_t* cells, std::uint32_t* addends) {
            for (int i = 0; i < n; ++i) {
                const int x = points.pair_xs[first + i], y = points.pair_ys[first + i];
                pair_increment(vote_cell(x, y, cosines[k], sines[k]), vote_cell(x + 1, y, cosines[k], sines[k]),
                               cells[i], addends[i]);
            }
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
        count_votes_with(
            points, first_angle, last_angle, table,
            [&](int first, int n, int k, std::uint16_t* cells) {
                vote_cells_fixed(level, points.xs.data() + first, points.ys.data() + first, n, fixed[k],
                                 cosines[k], sines[k], cells);
            },
            [&](int first, int n, int k, std::uint16_t* cells, std::uint32_t* addends) {
                vote_pairs_fixed(level, points.pair_xs.data() + first, points.pair_ys.data() + first, n, fixed[k],
                                 cosines[k], sines[k], cells, addends);
            });
        return;
    }
    const float ambiguity = ambiguity_of(points);
    if (!(ambiguity < largest_ambiguity)) {
        count_votes_portable(points, first_angle, last_angle, table);
        return;
    }
    count_votes_with(
        points, first_angle, last_angle, table,
        [&](int first, int n, int k, std::uint16_t* cells) {
            vote_cells(level, points.xs.data() + first, points.ys.data() + first, n, cosines[k], sines[k],
                       ambiguity, cells);
        },
        [&](int first, int n, int k, std::uint16_t* cells, std::uint32_t* addends) {
            vote_pairs(level, points.pair_xs.data() + first, points.pair_ys.data() + first, n, cosines[k],
                       sines[k], ambiguity, cells, addends);
        });
}
