#pragma once

// The line viewer's settings: each value the viewer fixes, named once here,
// as the default of a setting that the export, Python and the batch may
// change. The viewer itself always runs the defaults.

#include <string>
#include <string_view>
#include <vector>

#include "common/settings.h"
#include "sudrik/hough_acc.h"

// The viewer's fixed values: the Canny edges of the gray image, and the votes
// above which a cell's line is drawn (101 and up, not 100).
constexpr double edge_threshold1 = 10.0;
constexpr double edge_threshold2 = 200.0;
constexpr double edge_aperture = 3.0;  // truncated to 3 for Canny
constexpr int vote_threshold = 100;

struct line_settings {
    // Canny's two thresholds, its Sobel aperture, and whether the gradient's
    // size is its L2 norm rather than |dx| + |dy|.
    double canny_low = edge_threshold1;
    double canny_high = edge_threshold2;
    int canny_aperture = static_cast<int>(edge_aperture);
    bool l2_gradient = false;
    // A cell's line is drawn where it has more votes than this.
    int vote_threshold = ::vote_threshold;
    // The angles counted, in whole degrees from 0: rows 0 to angles - 1.
    int angles = hough_angles;
    // The distances counted, in whole pixels from 0: the vote table's width,
    // columns 0 to distances - 1. A vote at distances or more is dropped, as
    // the viewer drops those at 800 or more; a table wider than a frame's
    // farthest vote (distances_to_hold) counts the same lines, its cells past
    // that left empty.
    int distances = hough_distances;
};

// Every setting, in the order the help texts list them.
extern const std::vector<setting<line_settings>> line_setting_table;

// The error line of the first bad value, or empty where every value is in its
// range.
inline std::string line_settings_problem(const line_settings& s)
{
    return settings_problem(line_setting_table, s);
}

// Sets the setting `name` of `s` from `value` as text (a number, or true or
// false), as NAME=VALUE gives it.
inline setting_result set_line_setting(line_settings& s, std::string_view name, std::string_view value)
{
    return set_setting_text(line_setting_table, s, name, value);
}

// The names whose values differ from the defaults.
inline std::vector<std::string> changed_line_settings(const line_settings& s)
{
    return changed_settings(line_setting_table, s);
}

// Every value, as the flat JSON object settings.json holds.
inline std::string line_settings_json(const line_settings& s) { return settings_json(line_setting_table, s); }
