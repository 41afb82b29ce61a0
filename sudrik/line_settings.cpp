/*
 * Ties each field of line_settings to its name, its allowed values and its help texts in one
 * table. The helpers in the header pass this table to the shared settings code, so checking,
 * setting from text, comparing with the defaults and writing JSON work from the same rows.
 */
#include "sudrik/line_settings.h"

#include <limits>

namespace {

// The upper limit of a setting that has none. The row's text still asks for a finite number.
constexpr double unbounded = std::numeric_limits<double>::infinity();
// A vote threshold is a count, held as an int.
constexpr double most_votes = std::numeric_limits<int>::max();

using s = line_settings;

}  // namespace

// Each row fills one of three member pointers, for a double, an int or a bool, and leaves the
// other two null; the kind must match the one filled. The range texts repeat the limits by hand,
// so a changed limit needs its text changed too.
const std::vector<setting<line_settings>> line_setting_table = {
    {"canny_low", setting_kind::real, &s::canny_low, nullptr, nullptr, 0, unbounded, false, {}, nullptr, nullptr,
     "a finite number of at least 0", "Canny's lower threshold: edges are followed down to it"},
    {"canny_high", setting_kind::real, &s::canny_high, nullptr, nullptr, 0, unbounded, false, {}, nullptr, nullptr,
     "a finite number of at least 0", "Canny's upper threshold: edges start above it"},
    {"canny_aperture", setting_kind::choice, nullptr, &s::canny_aperture, nullptr, 0, 0, false, {3, 5, 7}, nullptr,
     nullptr, "one of 3, 5, 7", "aperture of Canny's Sobel gradients"},
    {"l2_gradient", setting_kind::flag, nullptr, nullptr, &s::l2_gradient, 0, 0, false, {}, nullptr, nullptr,
     "true or false", "Canny's gradient size is its L2 norm, not |dx| + |dy|"},
    {"vote_threshold", setting_kind::whole, nullptr, &s::vote_threshold, nullptr, 0, most_votes, false, {}, nullptr,
     nullptr, "a whole number from 0 to 2147483647", "a cell's line is drawn where it has more votes than this"},
    {"angles", setting_kind::whole, nullptr, &s::angles, nullptr, 1, most_angles, false, {}, nullptr, nullptr,
     "a whole number from 1 to 180", "angles counted, in whole degrees from 0: rows 0 to angles - 1"},
    {"distances", setting_kind::whole, nullptr, &s::distances, nullptr, 1, most_distances, false, {}, nullptr, nullptr,
     "a whole number from 1 to 10000",
     "distances counted, in whole pixels from the top-left corner: columns 0 to distances - 1; a line farther "
     "away is not found"},
};
