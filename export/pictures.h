#pragma once

// The pictures the export writes: each window's image as the window shows
// it, and the vote table of the line viewer as a picture.

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

// What a window shows of `image`, as 8-bit pixels, alignment bytes left out:
// 8-bit images as they are, 32-bit float ones with each value times 255,
// saturated, as highgui displays them. A copy, which does not share the
// image's memory.
cv::Mat shown_picture(const IplImage* image);

// "<window>-<kkkk>.png": the step counted from 1 in at least four digits.
std::string step_file_name(const std::string& window, long step);

// Rows of the vote picture given to each angle: 135 angles make 540 rows.
constexpr int vote_picture_rows = 4;

// The counted rows of a vote table, `votes` (one row of `distances` counts
// for each angle counted), as a blue-green-red picture as wide as the table:
// angle down, distance across, a cell one pixel wide and vote_picture_rows
// tall. Counts are shown on a logarithmic scale through the viridis colour
// map, dark for none; every cell with more than `threshold` votes, whose line
// the viewer draws, is red.
cv::Mat vote_picture(const std::vector<int>& votes, int distances, int threshold);

// The vote picture's colour scale as #rrggbb: `stops` colours evenly spaced
// from no vote to the step's most (on the picture's logarithmic scale); and
// the colour of a drawn cell.
std::vector<std::string> vote_scale_colours(int stops);
std::string drawn_cell_colour();
