#include "sudrik/line_renderer.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "sudrik/hough_acc.h"
#include "sudrik/rounding.h"

namespace {

constexpr unsigned last_stepped_angle = 27;
// Columns served from the call's own storage; wider frames take a table
// from the heap for the call.
constexpr int stack_columns = 4096;

struct colour {
    unsigned char blue, green, red;
};
constexpr colour vertical_colour = {0, 255, 0};
constexpr colour stepped_colour = {255, 0, 255};
constexpr colour pixel_colour = {0, 0, 255};

// One entry per column. A negative row value is kept bit for bit in the
// unsigned y, so it compares above any frame height and counts as outside.
struct column_entry {
    std::uint32_t y;
    std::uint32_t x;
};

struct line_geometry {
    double distance;
    double cos_theta;
    double sin_theta;
};

// Row value of column x, in double precision: the product, the difference
// and the quotient are each rounded to double, then round_to_int.
std::uint32_t row_value(const line_geometry& g, int x)
{
    return static_cast<std::uint32_t>(round_to_int((g.distance - g.cos_theta * x) / g.sin_theta));
}

void paint(IplImage* frame, int column, int row, colour c)
{
    unsigned char* pixel = reinterpret_cast<unsigned char*>(frame->imageData)
                           + static_cast<long>(row) * frame->widthStep + 3 * static_cast<long>(column);
    pixel[0] = c.blue;
    pixel[1] = c.green;
    pixel[2] = c.red;
}

void paint_vertical(IplImage* frame, unsigned column)
{
    if (column >= static_cast<unsigned>(frame->width))
        return;
    for (int r = 0; r < frame->height; ++r)
        paint(frame, static_cast<int>(column), r, vertical_colour);
}

// Each column from the first whose value lies in 0..height gets the rows
// from height - y(q) down to just above where the next column's run begins.
// The last column's run ends where column width's would begin.
void paint_stepped(IplImage* frame, const column_entry* radek, const line_geometry& g)
{
    const int width = frame->width;
    const auto height = static_cast<std::uint32_t>(frame->height);
    int s = 0;
    while (s < width && radek[s].y > height)
        ++s;
    if (s == width)
        return;
    int q = s;
    int r = static_cast<int>(height - radek[s].y);
    int n = 0;
    while (r < frame->height) {
        paint(frame, static_cast<int>(radek[q].x), r, stepped_colour);
        ++n;
        const std::uint32_t next = q + 1 < width ? radek[q + 1].y : row_value(g, width);
        if (n == static_cast<std::int32_t>(radek[q].y) - static_cast<std::int32_t>(next)) {
            if (++q == width)
                return;
            n = 0;
        }
        ++r;
    }
}

void paint_one_per_column(IplImage* frame, const column_entry* radek)
{
    const auto height = static_cast<std::uint32_t>(frame->height);
    for (int x = 0; x < frame->width; ++x)
        if (radek[x].y >= 1 && radek[x].y <= height)
            paint(frame, x, static_cast<int>(height - radek[x].y), pixel_colour);
}

}  // namespace

void draw_hough_line(IplImage* frame, unsigned distance, unsigned angle)
{
    if (angle == 0) {
        paint_vertical(frame, distance);
        return;
    }
    const double theta = angle * degrees_to_radians;
    const line_geometry g = {static_cast<double>(distance), std::cos(theta), std::sin(theta)};

    column_entry stack_radek[stack_columns];
    std::vector<column_entry> heap_radek;
    column_entry* radek = stack_radek;
    if (frame->width > stack_columns) {
        heap_radek.resize(frame->width);
        radek = heap_radek.data();
    }
    for (int x = 0; x < frame->width; ++x)
        radek[x] = {row_value(g, x), static_cast<std::uint32_t>(x)};

    if (angle <= last_stepped_angle)
        paint_stepped(frame, radek, g);
    else
        paint_one_per_column(frame, radek);
}
