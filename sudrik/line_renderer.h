#pragma once

#include <opencv2/core/core_c.h>

// The line of a vote-table cell: distance in pixels, angle in whole degrees
// (0 to 179), and the angle's cosine and sine (angle * 0.0174532 radians).
struct hough_line {
    unsigned distance;
    unsigned angle;
    double cos_theta;
    double sin_theta;
};

hough_line hough_line_of(unsigned distance, unsigned angle);

// Paints the line of a vote-table cell straight into the pixel bytes of an
// 8-bit blue-green-red frame: at angle 0, the column `distance`, in green; at
// 1 to 27 degrees, a gapless magenta staircase, one vertical run per column;
// at 28 to 179, one red pixel per column. A line's row value y at column x is
// round_to_int((distance - x cos) / sin), painted at row height - y, so lines
// come out upside down with respect to the edges that voted for them. Nothing
// outside the frame is painted.
void draw_hough_line(IplImage* frame, unsigned distance, unsigned angle);

// Paints exactly the pixels of columns first_column to last_column - 1 that
// draw_hough_line paints, and no others: each column's pixels depend on that
// column alone, so stripes of columns can be painted on different threads.
void draw_hough_line_columns(IplImage* frame, const hough_line& line, int first_column, int last_column);

// The columns a line paints in a frame of this size: first to end - 1, one
// run (none where first >= end).
struct column_span {
    int first;
    int end;
};
column_span painted_columns(const hough_line& line, int width, int height);

// draw_hough_line_columns with the line's painted columns worked out before,
// once for all the stripes it is painted in.
void draw_hough_line_span(IplImage* frame, const hough_line& line, column_span span, int first_column,
                          int last_column);
