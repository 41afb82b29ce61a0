#pragma once

// The corner viewer's settings: each value the viewer fixes, named once
// here, as the default of a setting that the export, Python and the batch
// may change. The viewer itself always runs the defaults.

#include <string>
#include <string_view>
#include <vector>

#include "common/settings.h"

// Room of each corner array, in points: the default bound on corners.
constexpr int corner_capacity = 500;

// The Harris map is black where the first frame's response exceeds this.
constexpr double harris_threshold = 0.0001;

// The most any bound may ask for, and the largest patch side.
constexpr int most_corners = 100000;
constexpr int largest_patch = 15;
// A patch sum is at most this many times the patch's bytes.
constexpr int brightest_byte = 255;

struct pair_settings {
    // The good-features detector: quality level (a fraction of the strongest
    // corner measure), minimum distance in pixels, block size, and Harris's
    // measure with its k in place of the minimum eigenvalue.
    double quality_level = 0.1;
    double min_distance = 10.0;
    int block_size = 3;
    bool use_harris = false;
    double detector_k = 0.4;
    // The bound on corners, and whether a pair's bound is the least count
    // found in it and every pair before it, as the viewer carries it.
    int max_corners = corner_capacity;
    bool carry_bound = true;
    // The Harris map: block size, Sobel aperture, k and threshold.
    int harris_block_size = 3;
    int harris_aperture = 3;
    double harris_k = 0.05;
    double harris_threshold = ::harris_threshold;
    // The matcher: patch side, and the tolerance below which two patch sums
    // that differ by at least 1 match.
    int patch_size = 3;
    int match_tolerance = 2;
};

// Every setting, in the order the help texts list them.
extern const std::vector<setting<pair_settings>> pair_setting_table;

// The error line of the first bad value, or empty where every value is in its
// range and the tolerance within what the patch size allows.
inline std::string pair_settings_problem(const pair_settings& s)
{
    return settings_problem(pair_setting_table, s);
}

// Sets the setting `name` of `s` from `value` as text (a number, or true or
// false), as NAME=VALUE gives it.
inline setting_result set_pair_setting(pair_settings& s, std::string_view name, std::string_view value)
{
    return set_setting_text(pair_setting_table, s, name, value);
}

// The names whose values differ from the defaults.
inline std::vector<std::string> changed_pair_settings(const pair_settings& s)
{
    return changed_settings(pair_setting_table, s);
}

// Every value, as the flat JSON object settings.json holds.
inline std::string pair_settings_json(const pair_settings& s) { return settings_json(pair_setting_table, s); }
