#pragma once

// What the two viewers' homes (viewers/corner_viewer.h, viewers/line_viewer.h)
// state in the same terms, so that a tool reads either viewer's facts
// through the same names.

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "common/step_view.h"

// A table a viewer's run writes: its file's name and its first line, the
// names of its columns.
struct viewer_table {
    const char* file;
    const char* header;
};

// How a whole run ends where the video's frames run out. A video that cannot
// be read at all ends so too, its run saying that beside it.
enum class run_ending {
    no_frame,         // the corner viewer's: no frame to begin the next pair ("neni ramec")
    no_second_frame,  // the corner viewer's: the next pair's first frame, not its second (no word)
    end,              // the line viewer's: no frame after the last step's (no word)
};

// The ending's name, as Python reads it: "no_frame", "no_second_frame",
// "end".
inline const char* run_ending_name(run_ending ending)
{
    switch (ending) {
    case run_ending::no_frame:
        return "no_frame";
    case run_ending::no_second_frame:
        return "no_second_frame";
    case run_ending::end:
        break;
    }
    return "end";
}

// The windows of views, by name, in their order.
template <class Step, size_t windows>
std::vector<std::string> window_names_of(const step_view<Step> (&views)[windows])
{
    std::vector<std::string> names;
    for (const step_view<Step>& view : views)
        names.emplace_back(view.window);
    return names;
}

template <size_t windows>
std::vector<std::string> window_names_of(const char* const (&names)[windows])
{
    return {std::begin(names), std::end(names)};
}
