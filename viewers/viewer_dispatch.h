#pragma once

// A viewer by its name, for every tool that takes one (the export's and the
// launcher's command lines, the Python module): the one place that names
// both viewers, and the one that refuses a name that is neither.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "viewers/corner_viewer.h"
#include "viewers/line_viewer.h"

// A viewer's home as a value, for a generic lambda to take its type from:
// [](auto viewer) { using V = typename decltype(viewer)::type; ... }.
template <class Viewer>
struct viewer_kind {
    using type = Viewer;
};

// Calls f with each viewer in turn: the corner viewer, then the line viewer.
template <class F>
void for_each_viewer(F&& f)
{
    f(viewer_kind<corner_viewer>{});
    f(viewer_kind<line_viewer>{});
}

// The viewers' names, in that order.
inline std::vector<std::string> viewer_names()
{
    std::vector<std::string> names;
    for_each_viewer([&](auto viewer) { names.emplace_back(decltype(viewer)::type::name); });
    return names;
}

// The viewers as the tools' help names them: "pelmar (corners) or sudrik
// (lines)".
inline std::string viewers_in_words()
{
    std::string words;
    for_each_viewer([&](auto viewer) {
        using Viewer = typename decltype(viewer)::type;
        words += std::string(words.empty() ? "" : " or ") + Viewer::name + " (" + Viewer::finds + ")";
    });
    return words;
}

inline bool is_viewer_name(std::string_view name)
{
    bool known = false;
    for_each_viewer([&](auto viewer) { known = known || name == decltype(viewer)::type::name; });
    return known;
}

// A name that is no viewer's: "viewer must be 'pelmar' or 'sudrik', not
// 'NAME'". An invalid_argument, which Python raises as ValueError.
struct unknown_viewer : std::invalid_argument {
    explicit unknown_viewer(std::string_view name) : std::invalid_argument(line(name)) {}

private:
    static std::string line(std::string_view name)
    {
        std::string names;
        const std::vector<std::string> all = viewer_names();
        for (size_t i = 0; i < all.size(); ++i)
            names += (i == 0 ? "'" : i + 1 == all.size() ? " or '" : ", '") + all[i] + "'";
        return "viewer must be " + names + ", not '" + std::string(name) + "'";
    }
};

// Calls `f` with the viewer of that name (a viewer_kind) and returns what `f`
// returns; throws unknown_viewer for a name that is neither.
template <class F>
decltype(auto) with_viewer(std::string_view name, F&& f)
{
    if (name == corner_viewer::name)
        return f(viewer_kind<corner_viewer>{});
    if (name == line_viewer::name)
        return f(viewer_kind<line_viewer>{});
    throw unknown_viewer(name);
}
