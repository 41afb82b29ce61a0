#include "sudrik/hough_votes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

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
// is half again as slow); the cell past a row's last takes the votes at the
// table's distances or more. The increments themselves are what is left: about one a processor
// cycle, into cells in the first-level cache. Two points side by side in a
// row, or one above the other, vote for the same or neighbouring cells at
// every angle, so a pair is counted with one 32-bit addition to two 16-bit
// cells: on a typical edge image, two fifths fewer increments in all.
//
// Width. The partial rows lie a fixed stride apart, so that the counting
// loops address them with constants: the viewer's table and any narrower
// one are counted in rows of hough_distances + 16 cells on the stack, as
// the viewer has always counted; a wider table in rows wide enough for the
// widest, kept for the thread.

namespace {

// Angles counted together, points per chunk, partial rows per angle.
constexpr int angle_group = 4;
constexpr int chunk_points = 512;
constexpr int partial_rows = 2;
// A partial row's cells past the table's last: the dropped votes' cell, and
// the one past it that a pair dropped there adds 0 to.
constexpr int spilled_cells = 2;
// The partial rows' strides; the 16 cells more keep the rows off one cache
// set.
constexpr int narrow_stride = hough_distances + 16;
constexpr int wide_stride = most_distances + 16;
constexpr double float_error_per_extent = 3.0001 / (1 << 24);
// Above this the float sums would be ambiguous too often to be worth it.
constexpr float largest_ambiguity = 1.0f / 8;
// Below this many fraction bits the fixed-point sums would be worked again
// too often; the float sums take over.
constexpr int fewest_fixed_bits = 19;

template <int stride>
struct vote_buffers {
    static_assert(stride >= hough_distances + spilled_cells);
    // A chunk's cells at each angle: of single points, or the pairs' lower
    // cells with what each pair adds there.
    alignas(64) std::uint16_t cells[angle_group][chunk_points];
    alignas(64) std::uint32_t addends[angle_group][chunk_points];
    alignas(64) std::uint16_t partial[angle_group][partial_rows][stride];
};
using narrow_buffers = vote_buffers<narrow_stride>;
using wide_buffers = vote_buffers<wide_stride>;

// A wide table's buffers: 160 KB, too much for every thread's stack, taken
// once for the thread.
wide_buffers& wide_buffers_of_thread()
{
    thread_local const std::unique_ptr<wide_buffers> buffers = std::make_unique<wide_buffers>();
    return *buffers;
}

// Consecutive votes of one angle often fall in one cell, and an increment
// waits for the one before it to the same cell. Taking the group's angles in
// turn, each into one of its partial rows in turn, puts eight other
// increments between two to the same row. Cells are 16 bits, so one load
// brings four of an angle's and the loads leave the memory ports to the
// increments.
template <class buffers>
void count_cells(buffers& b, int angles, int count)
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
// 65,535. The rows' spare cells past the table's last take what a pair puts
// beyond it.
void add_to_cells(std::uint16_t* row, std::uint16_t cell, std::uint32_t addend)
{
    std::uint32_t two;
    std::memcpy(&two, row + cell, sizeof two);
    two += addend;
    std::memcpy(row + cell, &two, sizeof two);
}

template <class buffers>
void count_pairs(buffers& b, int angles, int count)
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

// Clears the cells of an angle's partial rows that a table of `distances`
// cells a row counts into.
template <class buffers>
void clear_partials(buffers& b, int g, int distances)
{
    for (int p = 0; p < partial_rows; ++p)
        std::memset(b.partial[g][p], 0, sizeof(std::uint16_t) * (distances + spilled_cells));
}

// Adds an angle's partial rows into its row of the table and clears them.
template <class buffers>
void fold_partials(buffers& b, int g, int* row, int distances)
{
    for (int d = 0; d < distances; ++d) {
        int sum = 0;
        for (int p = 0; p < partial_rows; ++p)
            sum += b.partial[g][p][d];
        row[d] += sum;
    }
    clear_partials(b, g, distances);
}

// Counts the votes a group of angles at a time, chunk by chunk, the single
// points first and then each kind of pair: the cells of a chunk's votes are
// worked out, then counted. `singles(list, first, n, k, cells)` works the
// cells of points `first` to `first + n - 1` of `list` at angle `k`;
// `pairs(list, direction, first, n, k, cells, addends)` works the cells and
// increments of those pairs. A 16-bit partial cell takes at most one vote a
// point, so the partial rows are added into the table before the points
// counted since the last addition could pass 65,535. The table has
// `distances` cells a row.
template <class buffers, class singles_function, class pairs_function>
void count_votes_in(buffers& b, const edge_points& points, int first_angle, int last_angle, int* table,
                    int distances, singles_function singles, pairs_function pairs)
{
    constexpr int most_unfolded = std::numeric_limits<std::uint16_t>::max();
    for (int g = 0; g < angle_group; ++g)
        clear_partials(b, g, distances);
    const size_t row_cells = static_cast<size_t>(distances);
    for (int k = first_angle; k < last_angle; k += angle_group) {
        const int angles = std::min(angle_group, last_angle - k);
        int* rows = table + k * row_cells;
        std::memset(rows, 0, sizeof(int) * angles * row_cells);
        int unfolded = 0;
        auto make_room = [&](int more) {
            if (unfolded + more > most_unfolded) {
                for (int g = 0; g < angles; ++g)
                    fold_partials(b, g, rows + g * row_cells, distances);
                unfolded = 0;
            }
            unfolded += more;
        };
        const int single_count = static_cast<int>(points.singles.size());
        for (int first = 0; first < single_count; first += chunk_points) {
            const int n = std::min(chunk_points, single_count - first);
            make_room(n);
            for (int g = 0; g < angles; ++g)
                singles(points.singles, first, n, k + g, b.cells[g]);
            count_cells(b, angles, n);
        }
        for (auto [list, direction] : {std::pair{&points.row_pairs, pair_direction::along_row},
                                       std::pair{&points.column_pairs, pair_direction::down_column}}) {
            const int pair_count = static_cast<int>(list->size());
            for (int first = 0; first < pair_count; first += chunk_points) {
                const int n = std::min(chunk_points, pair_count - first);
                make_room(2 * n);
                for (int g = 0; g < angles; ++g)
                    pairs(*list, direction, first, n, k + g, b.cells[g], b.addends[g]);
                count_pairs(b, angles, n);
            }
        }
        for (int g = 0; g < angles; ++g)
            fold_partials(b, g, rows + g * row_cells, distances);
    }
}

// count_votes_in with the buffers the table's width takes.
template <class singles_function, class pairs_function>
void count_votes_with(const edge_points& points, int first_angle, int last_angle, int* table, int distances,
                      singles_function singles, pairs_function pairs)
{
    if (distances <= hough_distances) {
        narrow_buffers b;
        count_votes_in(b, points, first_angle, last_angle, table, distances, singles, pairs);
    } else {
        count_votes_in(wide_buffers_of_thread(), points, first_angle, last_angle, table, distances, singles, pairs);
    }
}

// The fixed-point sums' margin, in units of 2^-b (see the top of the file).
int fixed_margin(int extent) { return extent / 2 + 2; }

// The most fraction bits b for which the largest t the fixed-point kernel
// forms, |x C + y S| + 2^(b-1) + margin with |C|, |S| <= 2^b + 1/2, fits in
// 31 bits.
int fixed_bits_for(int extent)
{
    int bits = 0;
    for (int b = 1; b <= 30; ++b) {
        const std::int64_t one = std::int64_t{1} << b;
        const std::int64_t largest =
            std::int64_t{extent} * one + (extent + 1) / 2 + one / 2 + fixed_margin(extent);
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
    angle.margin = fixed_margin(extent);
    return angle;
}

float ambiguity_of(const edge_points& points)
{
    const float bound = static_cast<float>(float_error_per_extent * points.extent);
    return std::nextafter(bound, std::numeric_limits<float>::infinity());
}

struct angle_table {
    double cosines[most_angles];
    double sines[most_angles];
};

const angle_table& angles()
{
    static const angle_table table = [] {
        angle_table t;
        for (int k = 0; k < most_angles; ++k) {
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

namespace {

// Adds to a point list without a test of room for each point: room for a
// number of points is made first.
class list_writer {
public:
    explicit list_writer(point_list& list) : list_(list)
    {
        list_.xs.resize(list_.xs.capacity());
        list_.ys.resize(list_.ys.capacity());
    }
    void make_room(std::size_t more)
    {
        if (used_ + more > list_.xs.size()) {
            const std::size_t size = std::max({2 * list_.xs.size(), used_ + more, std::size_t{4096}});
            list_.xs.resize(size);
            list_.ys.resize(size);
        }
    }
    void add(int x, int y)
    {
        list_.xs[used_] = x;
        list_.ys[used_++] = y;
    }
    void finish()
    {
        list_.xs.resize(used_);
        list_.ys.resize(used_);
    }

private:
    point_list& list_;
    std::size_t used_ = 0;
};

// Finds a row's pairs along it, and the bytes left unpaired (into `left`),
// from the row's bits (bit i of word w set: byte 64 w + i is not zero). Along
// each run of set bits the bits at even offsets from its start are the pairs'
// first points where the next bit is set too. A run's start s is found as a
// set bit whose neighbour below is clear; adding 2^s to the word clears the
// run, so m & ~(m + starts) are the bits of the runs those starts begin. A run
// that began in a word before carries on with the parity it had.
void pair_along_row(const std::uint64_t* bits, int words, int y, list_writer& pairs, std::uint64_t* left)
{
    constexpr std::uint64_t even = 0x5555555555555555ULL;
    constexpr std::uint64_t odd = ~even;
    bool carried_second = false;  // bit 0 is the second point of a pair begun before
    bool carried_odd = false;     // bit 0, in a run begun before, lies at an odd offset in it
    for (int w = 0; w < words; ++w) {
        const std::uint64_t m = bits[w];
        const std::uint64_t before = w > 0 ? bits[w - 1] >> 63 : 0;
        const std::uint64_t starts = m & ~((m << 1) | before);
        const std::uint64_t from_even = m & ~(m + (starts & even));
        const std::uint64_t from_odd = m & ~(m + (starts & odd));
        const std::uint64_t carried = m & ~(from_even | from_odd);
        const std::uint64_t at_even_offset = (from_even & even) | (from_odd & odd) | (carried & (carried_odd ? odd : even));
        const std::uint64_t next = w + 1 < words ? bits[w + 1] & 1 : 0;
        const std::uint64_t firsts = at_even_offset & ((m >> 1) | (next << 63));
        const std::uint64_t seconds = (firsts << 1) | static_cast<std::uint64_t>(carried_second);
        for (std::uint64_t f = firsts; f != 0; f &= f - 1)
            pairs.add(w * 64 + __builtin_ctzll(f), y);
        left[w] = m & ~(firsts | seconds);
        carried_second = (firsts >> 63) != 0;
        carried_odd = (at_even_offset >> 63) != 0;
    }
}

}  // namespace

// Each row is first made a bit a byte, many bytes at a time. Pairs along the
// row are found on those bits (pair_along_row); the bytes it leaves are
// paired with those left in the row below with one AND a word.
void collect_edge_points(const IplImage* edges, edge_points& points)
{
    constexpr int bits_per_word = 64;
    const simd_level level = best_simd_level();
    const int step = edges->widthStep;
    points.extent = std::max(0, step - 1) + std::max(0, edges->height - 1);
    list_writer singles(points.singles), row_pairs(points.row_pairs), column_pairs(points.column_pairs);
    const int words = (step + bits_per_word - 1) / bits_per_word;
    // The row's bytes, and the bytes of the row above and of this row left
    // unpaired, a bit each.
    std::vector<std::uint64_t> bits(words), above(words, 0), here(words);
    auto add_bits = [&](list_writer& list, std::uint64_t set, int w, int y) {
        for (; set != 0; set &= set - 1)
            list.add(w * bits_per_word + __builtin_ctzll(set), y);
    };
    for (int y = 0; y < edges->height; ++y) {
        const unsigned char* row = reinterpret_cast<const unsigned char*>(edges->imageData)
                                   + static_cast<long>(y) * step;
        nonzero_bytes(level, row, step, bits.data());
        row_pairs.make_room(step / 2 + 1);
        pair_along_row(bits.data(), words, y, row_pairs, here.data());
        singles.make_room(step);
        column_pairs.make_room(step);
        for (int w = 0; w < words; ++w) {
            const std::uint64_t below = above[w] & here[w];
            add_bits(column_pairs, below, w, y - 1);
            add_bits(singles, above[w] & ~below, w, y - 1);
            above[w] = here[w] & ~below;
        }
    }
    singles.make_room(step);
    for (int w = 0; w < words; ++w)
        add_bits(singles, above[w], w, edges->height - 1);
    singles.finish();
    row_pairs.finish();
    column_pairs.finish();
}

void count_votes_portable(const edge_points& points, int first_angle, int last_angle, int* table, int distances)
{
    const double* cosines = vote_cosines();
    const double* sines = vote_sines();
    count_votes_with(
        points, first_angle, last_angle, table, distances,
        [&](const point_list& list, int first, int n, int k, std::uint16_t* cells) {
            for (int i = 0; i < n; ++i)
                cells[i] = vote_cell(list.xs[first + i], list.ys[first + i], cosines[k], sines[k], distances);
        },
        [&](const point_list& list, pair_direction direction, int first, int n, int k, std::uint16_t* cells,
            std::uint32_t* addends) {
            const int dx = direction == pair_direction::along_row, dy = 1 - dx;
            for (int i = 0; i < n; ++i) {
                const int x = list.xs[first + i], y = list.ys[first + i];
                pair_increment(vote_cell(x, y, cosines[k], sines[k], distances),
                               vote_cell(x + dx, y + dy, cosines[k], sines[k], distances), cells[i], addends[i]);
            }
        });
}

void count_votes_simd(simd_level level, const edge_points& points, int first_angle, int last_angle, int* table,
                      int distances)
{
    const double* cosines = vote_cosines();
    const double* sines = vote_sines();
    // SSE2 has no multiply of 32-bit lanes; its float sums are the faster.
    if (const int bits = fixed_bits_for(points.extent); bits >= fewest_fixed_bits && level != simd_level::sse2) {
        fixed_angle fixed[most_angles];
        for (int k = first_angle; k < last_angle; ++k)
            fixed[k] = fixed_form(cosines[k], sines[k], bits, points.extent);
        count_votes_with(
            points, first_angle, last_angle, table, distances,
            [&](const point_list& list, int first, int n, int k, std::uint16_t* cells) {
                vote_cells_fixed(level, list.xs.data() + first, list.ys.data() + first, n, fixed[k], cosines[k],
                                 sines[k], distances, cells);
            },
            [&](const point_list& list, pair_direction direction, int first, int n, int k, std::uint16_t* cells,
                std::uint32_t* addends) {
                vote_pairs_fixed(level, list.xs.data() + first, list.ys.data() + first, n, direction, fixed[k],
                                 cosines[k], sines[k], distances, cells, addends);
            });
        return;
    }
    const float ambiguity = ambiguity_of(points);
    if (!(ambiguity < largest_ambiguity)) {
        count_votes_portable(points, first_angle, last_angle, table, distances);
        return;
    }
    count_votes_with(
        points, first_angle, last_angle, table, distances,
        [&](const point_list& list, int first, int n, int k, std::uint16_t* cells) {
            vote_cells(level, list.xs.data() + first, list.ys.data() + first, n, cosines[k], sines[k], ambiguity,
                       distances, cells);
        },
        [&](const point_list& list, pair_direction direction, int first, int n, int k, std::uint16_t* cells,
            std::uint32_t* addends) {
            vote_pairs(level, list.xs.data() + first, list.ys.data() + first, n, direction, cosines[k], sines[k],
                       ambiguity, distances, cells, addends);
        });
}
