/*
 * Builds the table through which the header's inline functions check the viewer's settings, set
 * them from text, compare them with their defaults and write them as JSON. Each row ties a name to
 * a member of pair_settings through a member pointer, with its range as numbers and as words. The
 * helpers fill the same row type, one for each kind of value, and leave the other kinds' pointers
 * null.
 */
#include "pelmar/pair_settings.h"

#include <limits>

namespace {

constexpr double unbounded = std::numeric_limits<double>::infinity();

using entry = setting<pair_settings>;
using s = pair_settings;

// low_open leaves low itself out of the range: quality_level sets it, so 0 is outside, while
// min_distance does not and may be 0.
entry real(const char* name, double s::*member, double low, double high, bool low_open, const char* range,
           const char* help)
{
    // The values go by position, so a field moved or added in setting has to be followed in each
    // helper.
    return {name, setting_kind::real, member, nullptr, nullptr, low, high, low_open, {}, nullptr, nullptr, range,
            help};
}

// high holds whatever the other settings are; high_of, where given, works a tighter bound from the
// settings as they stand, and high_of_setting names the one it depends on.
entry whole(const char* name, int s::*member, double low, double high, const char* range, const char* help,
            int (*high_of)(const s&) = nullptr, const char* high_of_setting = nullptr)
{
    return {name, setting_kind::whole, nullptr, member, nullptr, low, high, false, {}, high_of, high_of_setting, range,
            help};
}

// The values are listed because a plain range from 1 to 7 would let in even apertures too.
entry choice(const char* name, int s::*member, std::vector<int> choices, const char* range, const char* help)
{
    return {name, setting_kind::choice, nullptr, member, nullptr, 0, 0, false, std::move(choices), nullptr, nullptr,
            range, help};
}

entry flag(const char* name, bool s::*member, const char* help)
{
    return {name, setting_kind::flag, nullptr, nullptr, member, 0, 0, false, {}, nullptr, nullptr, "true or false",
            help};
}

// The largest difference two patches' sums can have at the settings'
// patch_size: the bound on the tolerance, which so depends on patch_size.
int most_tolerance(const s& settings) { return brightest_byte * settings.patch_size * settings.patch_size; }

}  // namespace

// The tolerance's fixed bound is that of the largest patch, 255 x 15 x 15 = 57375; at the default
// patch_size of 3, most_tolerance brings it down to 255 x 9 = 2295. Lowering patch_size alone can
// therefore put a tolerance out of range.
const std::vector<setting<pair_settings>> pair_setting_table = {
    real("quality_level", &s::quality_level, 0, 1, true, "a number above 0, up to 1",
         "corners kept: those whose measure is at least this fraction of the strongest"),
    real("min_distance", &s::min_distance, 0, unbounded, false, "a finite number of at least 0",
         "least distance in pixels between two corners kept"),
    whole("block_size", &s::block_size, 1, 31, "a whole number from 1 to 31",
          "side of the block the corner measure sums over"),
    flag("use_harris", &s::use_harris, "the corner measure is Harris's, not the minimum eigenvalue"),
    real("detector_k", &s::detector_k, 0, 1, false, "a number from 0 to 1", "k of the detector's Harris measure"),
    whole("max_corners", &s::max_corners, 1, most_corners, "a whole number from 1 to 100000",
          "most corners found in a frame"),
    flag("carry_bound", &s::carry_bound,
         "a pair's bound is the least count found in it and every pair before it"),
    whole("harris_block_size", &s::harris_block_size, 1, 31, "a whole number from 1 to 31",
          "side of the block the Harris map's response sums over"),
    choice("harris_aperture", &s::harris_aperture, {1, 3, 5, 7}, "one of 1, 3, 5, 7",
           "aperture of the Harris map's Sobel gradients"),
    real("harris_k", &s::harris_k, 0, 1, false, "a number from 0 to 1", "k of the Harris map's response"),
    real("harris_threshold", &s::harris_threshold, -unbounded, unbounded, false, "a finite number",
         "the Harris map is black where the response exceeds this"),
    whole("patch_size", &s::patch_size, 1, largest_patch, "a whole number from 1 to 15",
          "side of the patch whose gray levels the matcher sums"),
    whole("match_tolerance", &s::match_tolerance, 1, brightest_byte * largest_patch * largest_patch,
          "a whole number from 1 to 255 x patch_size^2",
          "two corners match when their patch sums differ by at least 1 and by less than this",
          most_tolerance, "patch_size"),
};
