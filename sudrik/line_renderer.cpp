#include "sudrik/line_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "sudrik/hough_acc.h"
#include "sudrik/line_geometry.h"
#include "sudrik/simd_kernels.h"

namespace {

constexpr unsigned last_stepped_angle = 27;
// Spans of up to this many columns keep their row values on the call's stack;
// wider spans take a table from the heap for the call.
constexpr int stack_columns = 4096;

struct colour {
    unsigned char blue, green, red;
};
constexpr colour vertical_colour = {0, 255, 0};
constexpr colour stepped_colour = {255, 0, 255};
constexpr colour pixel_colour = {0, 0, 255};

// The frame's pixels, its row step and its height, read once a line. For the
// compiler, a byte written through the frame's pixels may be any byte, the
// frame's own fields among them; read through the frame, they would be read
// again after every pixel painted, and each such read waits on the write
// before it: a sixth of the painting's time.
struct canvas {
    unsigned char* pixels;
    long step;
    std::uint32_t height;
};

canvas canvas_of(IplImage* frame)
{
    return {reinterpret_cast<unsigned char*>(frame->imageData), static_cast<long>(frame->widthStep),
            static_cast<std::uint32_t>(frame->height)};
}

void paint(const canvas& frame, int column, int row, colour c)
{
    unsigned char* pixel = frame.pixels + static_cast<long>(row) * frame.step + 3 * static_cast<long>(column);
    pixel[0] = c.blue;
    pixel[1] = c.green;
    pixel[2] = c.red;
}

// A row value y is painted at row height - y, so the values 1 to height lie
// in the frame; a negative value is kept bit for bit in the unsigned y and
// compares above any height.
bool inside(std::uint32_t y, std::uint32_t height) { return y >= 1 && y <= height; }

// Stepped lines. Read as a walk, a stepped line starts at the first column
// whose value lies in 0..height, paints from row height - y(q) down to just
// above where the next column's run begins (height - y(q + 1)), moves on
// column by column and ends at the bottom row. At 1 to 27 degrees the values
// fall by cos/sin >= 1.96 per column, and so, rounded, by at least 1: the
// values are decreasing, every run is at least one row long, and the walk
// paints each column with a value from 1 to height, from row height - y(q)
// to height - y(q + 1) - 1 or the bottom row, whichever comes first. That
// rule needs no walk, so each column is painted by itself. The last column's
// run ends where column width's would begin, by the same formula.
void paint_stepped_column(const canvas& frame, int column, std::uint32_t y, std::uint32_t next)
{
    const std::uint32_t height = frame.height;
    if (!inside(y, height))
        return;
    const long start = static_cast<long>(height - y);
    const long end = std::min<long>(height, static_cast<long>(height) - static_cast<std::int32_t>(next));
    for (long r = start; r < end; ++r)
        paint(frame, column, static_cast<int>(r), stepped_colour);
}

void paint_pixel_column(const canvas& frame, int column, std::uint32_t y)
{
    const std::uint32_t height = frame.height;
    if (inside(y, height))
        paint(frame, column, static_cast<int>(height - y), pixel_colour);
}

// Lines near 90 degrees keep one row for many columns (most lines of road
// footage: 11 columns a row at 85 degrees). The row values are monotonic
// along a line (see painted_columns), so a block of columns whose first and
// last values are equal is one row, painted with one copy instead of two
// stores a pixel: eight columns, else four, else one (a third less time for
// the painting of a dashcam clip than one at a time; longer blocks, or only
// one length, gain less).
constexpr int long_block = 8;
constexpr int short_block = 4;
constexpr std::array<unsigned char, 3 * long_block> pixel_block = [] {
    std::array<unsigned char, 3 * long_block> bytes{};
    for (int i = 0; i < long_block; ++i) {
        bytes[3 * i] = pixel_colour.blue;
        bytes[3 * i + 1] = pixel_colour.green;
        bytes[3 * i + 2] = pixel_colour.red;
    }
    return bytes;
}();

// Paints the columns from x on, columns at a time, all at row value y.
template <int columns>
void paint_block(const canvas& frame, int& x, const std::uint32_t*& rows, std::uint32_t y)
{
    if (inside(y, frame.height))
        std::memcpy(frame.pixels + static_cast<long>(frame.height - y) * frame.step + 3 * static_cast<long>(x),
                    pixel_block.data(), 3 * columns);
    x += columns;
    rows += columns;
}

void paint_pixel_columns(const canvas& frame, int first_column, int last_column, const std::uint32_t* rows)
{
    int x = first_column;
    while (x + long_block <= last_column) {
        const std::uint32_t y = *rows;
        if (rows[long_block - 1] == y)
            paint_block<long_block>(frame, x, rows, y);
        else if (rows[short_block - 1] == y)
            paint_block<short_block>(frame, x, rows, y);
        else
            paint_block<1>(frame, x, rows, y);
    }
    for (; x < last_column; ++x)
        paint_pixel_column(frame, x, *rows++);
}

// A column's row value as the signed number it is.
std::int32_t row_at(const hough_line& line, int x)
{
    return static_cast<std::int32_t>(row_value(line.distance, line.cos_theta, line.sin_theta, x));
}

// The first column x of [`first`, `last`) for which `holds(x)`, where `holds`
// is false and then true along the columns; `last` where it never holds.
// `guess` is where it likely changes: a few steps from there settle most
// lines, and bisection the rest.
template <class condition>
int first_where(int first, int last, double guess, condition holds)
{
    constexpr int steps_from_guess = 4;
    int x = std::isnan(guess) ? first : static_cast<int>(std::clamp(guess, double(first), double(last)));
    for (int step = 0; step < steps_from_guess; ++step) {
        if (x < last && !holds(x)) {
            first = x + 1;
            x = first;
        } else if (x > first && holds(x - 1)) {
            last = x - 1;
            x = last;
        } else {
            return x;
        }
    }
    while (first < last) {
        const int middle = first + (last - first) / 2;
        if (holds(middle))
            last = middle;
        else
            first = middle + 1;
    }
    return first;
}

}  // namespace

hough_line hough_line_of(unsigned distance, unsigned angle)
{
    const double theta = angle * degrees_to_radians;
    return {distance, angle, std::cos(theta), std::sin(theta)};
}

// The columns whose row values lie in the frame (1 to height), which only
// they paint. Along a line of 1 to 179 degrees the row values fall (the
// cosine is positive, up to 90 degrees, whose cosine is a hair above 0 with
// this factor) or rise (past 90), and rounding keeps that order, so those
// columns are one run. Its ends are found on the exact values, each worked as
// every column's is, starting where the line crosses the top and bottom rows.
column_span painted_columns(const hough_line& line, int width, int height)
{
    if (line.angle == 0) {
        const bool inside = line.distance < static_cast<unsigned>(width);
        const int column = static_cast<int>(line.distance);
        return inside ? column_span{column, column + 1} : column_span{0, 0};
    }
    const auto below_top = [&](int x) { return row_at(line, x) <= height; };
    const auto under_bottom = [&](int x) { return row_at(line, x) < 1; };
    // Near where the row values cross height + 1/2 and 1/2.
    const double top = (line.distance - (height + 0.5) * line.sin_theta) / line.cos_theta;
    const double bottom = (line.distance - 0.5 * line.sin_theta) / line.cos_theta;
    if (line.cos_theta > 0)
        return {first_where(0, width, top, below_top), first_where(0, width, bottom, under_bottom)};
    return {first_where(0, width, bottom, [&](int x) { return !under_bottom(x); }),
            first_where(0, width, top, [&](int x) { return !below_top(x); })};
}

void draw_hough_line(IplImage* frame, unsigned distance, unsigned angle)
{
    draw_hough_line_columns(frame, hough_line_of(distance, angle), 0, frame->width);
}

void draw_hough_line_columns(IplImage* frame, const hough_line& line, int first_column, int last_column)
{
    draw_hough_line_span(frame, line, painted_columns(line, frame->width, frame->height), first_column,
                         last_column);
}

void draw_hough_line_span(IplImage* frame, const hough_line& line, column_span span, int first_column,
                          int last_column)
{
    first_column = std::max(first_column, span.first);
    last_column = std::min(last_column, span.end);
    if (first_column >= last_column)
        return;
    const canvas pixels = canvas_of(frame);
    if (line.angle == 0) {
        for (int r = 0; r < static_cast<int>(pixels.height); ++r)
            paint(pixels, first_column, r, vertical_colour);
        return;
    }
    // The row values of the columns painted, and of the column after them.
    const int count = last_column - first_column + 1;
    std::uint32_t stack_rows[stack_columns + 1];
    std::vector<std::uint32_t> heap_rows;
    std::uint32_t* rows = stack_rows;
    if (count > stack_columns + 1) {
        heap_rows.resize(count);
        rows = heap_rows.data();
    }
    row_values(best_simd_level(), line.distance, line.cos_theta, line.sin_theta, first_column, count, rows);
    if (line.angle <= last_stepped_angle) {
        for (int x = first_column; x < last_column; ++x)
            paint_stepped_column(pixels, x, rows[x - first_column], rows[x - first_column + 1]);
    } else {
        paint_pixel_columns(pixels, first_column, last_column, rows);
    }
}
