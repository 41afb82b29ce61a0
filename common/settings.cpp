#include "common/settings.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

constexpr const char* kind_names[] = {"real", "whole", "flag", "choice"};

}  // namespace

const char* setting_kind_name(setting_kind kind) { return kind_names[static_cast<int>(kind)]; }

// As Python writes a float: plain digits from 1e-4 up to 1e16, powers of
// ten beyond.
std::string real_text(double value)
{
    char text[400];
    const double size = std::fabs(value);
    const auto format = size == 0 || (size >= 1e-4 && size < 1e16) ? std::chars_format::fixed
                                                                    : std::chars_format::scientific;
    const auto end = std::to_chars(text, text + sizeof text, value, format).ptr;
    return std::string(text, end);
}

std::string unknown_setting_line(std::string_view name, const std::vector<const char*>& names)
{
    std::string line = "unknown setting " + std::string(name) + " (the settings are";
    for (size_t i = 0; i < names.size(); ++i)
        line += std::string(i == 0 ? " " : ", ") + names[i];
    return line + ")";
}

std::string bad_setting_line(const char* name, const std::string& range, std::string_view value)
{
    return std::string(name) + " must be " + range + " (got " + std::string(value) + ")";
}

bool read_setting_text(std::string_view text, bool* is_flag, double* number, bool* flag)
{
    *is_flag = text == "true" || text == "false";
    if (*is_flag) {
        *flag = text == "true";
        return true;
    }
    // from_chars reads no sign of +, no spaces and no locale's decimal
    // comma: the value must be the whole text, as JSON writes a number.
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, *number);
    if (error == std::errc::result_out_of_range && end == last)
        *number = std::strtod(std::string(text).c_str(), nullptr);  // its overflow or underflow
    return (error == std::errc() || error == std::errc::result_out_of_range) && end == last && !text.empty();
}
