/*
 * Tells from a file's name alone, without touching the disk, whether an export of either viewer
 * could have written it. Fixed names are compared directly, and a step picture's number is parsed
 * and its name built again to compare. A partial name is cut back to the final name it stands for
 * and put through the same test.
 */
#include "export/export_names.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "export/output_files.h"
#include "export/pictures.h"
#include "export/report_page.h"
#include "export/run_settings.h"
#include "viewers/viewer_dispatch.h"

namespace {

constexpr const char* partial_suffix = ".partial";
constexpr const char* old_video_partial_suffix = ".partial.mp4";
constexpr const char* video_suffix = ".mp4";

bool ends_with(const std::string& text, const std::string& end)
{
    // The size is compared first because the unsigned subtraction would wrap for a text shorter
    // than the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

template <class Viewer>
bool is_file_of(const std::string& name)
{
    for (const viewer_table& t : Viewer::tables)
        if (name == t.file)
            return true;
    for (const std::string& window : Viewer::windows())
        if (name == window + video_suffix)
            return true;
    // An earlier run's length is not known here, so no step number is too high.
    for (const std::string& picture : Viewer::pictures())
        if (is_step_picture(name, picture, LONG_MAX))
            return true;
    return false;
}

}  // namespace

bool is_step_picture(const std::string& name, const std::string& picture, long steps)
{
    return is_step_picture_in(name, picture, 1, steps);
}

bool is_step_picture_in(const std::string& name, const std::string& picture, long first, long last)
{
    const std::string prefix = picture + "-";
    if (name.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string number = name.substr(prefix.size());
    // strtol would skip leading spaces and take a sign, so the first character must be a digit.
    if (number.empty() || number[0] < '0' || number[0] > '9')
        return false;
    const long k = std::strtol(number.c_str(), nullptr, 10);
    // strtol stops at the first non-digit: "12.png.bak" gives 12, and only the comparison with the
    // rebuilt name refuses it.
    return k >= first && k <= last && name == step_file_name(picture, k);
}

bool is_export_file(const std::string& name)
{
    bool of_a_viewer = false;
    for_each_viewer([&](auto viewer) { of_a_viewer = of_a_viewer || is_file_of<typename decltype(viewer)::type>(name); });
    return name == settings_file_name || name == measures_file || of_a_viewer || is_page_file(name);
}

bool is_export_partial(const std::string& name)
{
    if (!is_partial_name(name))
        return false;
    // Tested first, since the last return cuts off the length of ".partial" unchecked:
    // ".left.partial.mp4" becomes "left.mp4" here.
    if (ends_with(name, old_video_partial_suffix))
        return is_export_file(name.substr(1, name.size() - 1 - std::string(old_video_partial_suffix).size())
                              + video_suffix);
    return is_export_file(name.substr(1, name.size() - 1 - std::string(partial_suffix).size()));
}
