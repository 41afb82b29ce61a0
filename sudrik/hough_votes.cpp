#include "sudrik/hough_votes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "sudrik/line_geometry.h"

// Exactness. A vote is |round_to_int(x cos + y sin)| with each product and
// the sum rounded to double (the build forbids fused multiply-add). The SIMD
// count first works the sum in single precision, eight or sixteen at a time.
// With u = 2^-24, x and y exact whole numbers and |cos|, |sin| <= 1, rounding
// cos and sin to float, the two products and the sum put the float sum within
// 3u (|x cos| + |y sin|) of the exact value, and the double sum lies within
// 2^-52 of it times the same: the two differ by less than
// ambiguity = 3.0001 u extent, where extent bounds x + y. Whenever the float
// sum's cell could differ from the double one, because its distance from the
// next rounding boundary (a half for positive sums, a whole number for
// negative ones) is under twice that, the vote is worked again in double.
// So the table is the double-precision one, whatever the image.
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

struct vote_buffers {
    alignas(64) int cells[angle_group][chunk_points];
    alignas(64) int partial[angle_group][partial_rows][partial_stride];
};

// Consecutive votes of one angle often fall in one cell, and an increment
// waits for the one before it to the same cell. Taking the group's angles in
// turn, each into one of its partial rows in turn, puts eight other
// increments between two to the same row.
void count_cells(vote_buffers& b, int angles, int count)
{
    int i = 0;
    if (angles == angle_group) {
        for (; i + partial_rows <= count; i += partial_rows)
#pragma GCC unroll 2
            for (int p = 0; p < partial_rows; ++p)
#pragma GCC unroll 4
                for (int g = 0; g < angle_group; ++g)
                    ++b.partial[g][p][b.cells[g][i + p]];
    }
    for (; i < count; ++i)
        for (int g = 0; g < angles; ++g)
            ++b.partial[g][0][b.cells[g][i]];
}

// Folds an angle's partial rows into its row of the table and clears them.
void fold_partials(vote_buffers& b, int g, int* row)
{
    for (int d = 0; d < hough_distances; ++d) {
        int sum = 0;
        for (int p = 0; p < partial_rows; ++p)
            sum += b.partial[g][p][d];
        row[d] = sum;
    }
    std::memset(b.partial[g], 0, sizeof b.partial[g]);
}

// A group of angles at a time, chunk by chunk: the cells of the chunk's
// votes, then their count. cells(first, n, k, out) works the cells of points
// first..first+n-1 at angle k.
template <class cells_function>
void count_votes_with(const edge_points& points, int first_angle, int last_angle, int* table,
                      cells_function cells)
{
    vote_buffers b;
    std::memset(b.partial, 0, sizeof b.partial);
    const int count = static_cast<int>(points.xs.size());
    for (int k = first_angle; k < last_angle; k += angle_group) {
        const int angles = std::min(angle_group, last_angle - k);
        for (int first = 0; first < count; first += chunk_points) {
            const int n = std::min(chunk_points, count - first);
            for (int g = 0; g < angles; ++g)
                cells(first, n, k + g, b.cells[g]);
            count_cells(b, angles, n);
        }
        for (int g = 0; g < angles; ++g)
            fold_partials(b, g, table + (k + g) * hough_distances);
    }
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
// together when all are zero.
void collect_edge_points(const IplImage* edges, edge_points& points)
{
    points.xs.clear();
    points.ys.clear();
    const int step = edges->widthStep;
    points.extent = std::max(0, step - 1) + std::max(0, edges->height - 1);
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
                    points.xs.push_back(static_cast<float>(b));
                    points.ys.push_back(static_cast<float>(y));
                }
        }
        for (; x < step; ++x)
            if (row[x] != 0) {
                points.xs.push_back(static_cast<float>(x));
                points.ys.push_back(static_cast<float>(y));
            }
    }
}

void count_votes_portable(const edge_points& points, int first_angle, int last_angle, int* table)
{
    const double* cosines = vote_cosines();
    const double* sines = vote_sines();
    count_votes_with(points, first_angle, last_angle, table, [&](int first, int n, int k, int* cells) {
        for (int i = 0; i < n; ++i)
            cells[i] = vote_cell(points.xs[first + i], points.ys[first + i], cosines[k], sines[k]);
    });
}

void count_votes_simd(simd_level level, const edge_points& points, int first_angle, int last_angle,
                      int* table)
{
    const float ambiguity = ambiguity_of(points);
    if (!(ambiguity < largest_ambiguity)) {
        count_votes_portable(points, first_angle, last_angle, table);
        return;
    }
    const double* cosines = vote_cosines();
    const double* sines = vote_sines();
    count_votes_with(points, first_angle, last_angle, table, [&](int first, int n, int k, int* cells) {
        vote_cells(level, points.xs.data() + first, points.ys.data() + first, n, cosines[k], sines[k],
                   ambiguity, cells);
    });
}
