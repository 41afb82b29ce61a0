#pragma once

// The line viewer's geometry, value by value, in double precision: the vote
// cell of an edge pixel at one angle and the row value of a line at one
// column. The build forbids fused multiply-add (-ffp-contract=off), so each
// product, difference and quotient is rounded to double by itself.

#include <cstdint>

#include "sudrik/hough_acc.h"
#include "sudrik/rounding.h"

// |round_to_int(x cos + y sin)| in a table of `distances` cells a row, or,
// when that is `distances` or more (800 or more in the viewer's table), the
// cell just past the row, `distances`, where the dropped votes go.
inline int vote_cell(double x, double y, double cosine, double sine, int distances)
{
    const int r = round_to_int(x * cosine + y * sine);
    const unsigned rho = r < 0 ? 0u - static_cast<unsigned>(r) : static_cast<unsigned>(r);
    return rho < static_cast<unsigned>(distances) ? static_cast<int>(rho) : distances;
}

// round_to_int((distance - cos x) / sin), kept bit for bit as unsigned: a
// negative value compares above any frame height.
inline std::uint32_t row_value(double distance, double cos_theta, double sin_theta, int x)
{
    return static_cast<std::uint32_t>(round_to_int((distance - cos_theta * x) / sin_theta));
}
