#pragma once

#include <opencv2/core/core_c.h>

// Paints the line of a vote-table cell (distance in pixels, angle in whole
// degrees, 0 to 134) straight into the pixel bytes of an 8-bit blue-green-red
// frame: at angle 0 the column distance in green; at 1 to 27 degrees a
// gapless magenta staircase, one vertical run per column; at 28 to 134 one red
// pixel per column. A line's row value y at column x is
// round_to_int((distance - x cos) / sin), painted at row height - y, so lines
// come out upside down with respect to the edges that voted for them. Nothing
// outside the frame is painted.
void draw_hough_line(IplImage* frame, unsigned distance, unsigned angle);
