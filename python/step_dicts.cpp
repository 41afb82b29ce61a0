/*
 * Turns one worked step of either viewer into a Python dict. Each step_dict overload gathers the
 * window images, fills NumPy arrays from what the step found, then adds the measures and settings
 * through helpers both overloads share. Matches and lines become structured arrays, so
 * bind_step_rows has to run before the first step_dict call, or NumPy has no dtype for their rows.
 */
#include "python/step_dicts.h"

#include <algorithm>
#include <cstdint>

#include <pybind11/numpy.h>

#include "python/bindings.h"
#include "python/convert.h"
#include "python/python_settings.h"
#include "viewers/corner_viewer.h"
#include "viewers/line_viewer.h"

namespace {

// One row of matches.csv, and of a step's lines.
struct match_row {
    std::int64_t step;
    std::int32_t corner1, corner2;
    float x1, y1, x2, y2;
    std::int32_t sum1, sum2, colour;
};
struct line_row {
    std::int32_t angle, distance, votes;
};

// A step's measures by name, in the home's order.
template <class Viewer>
py::dict measures_of(const typename Viewer::step_type& s)
{
    py::dict measures;
    for (const auto& measure : Viewer::measures())
        measures[measure.name] = measure.value(s);
    return measures;
}

}  // namespace

void bind_step_rows(py::module_&)
{
    // The member names become the field names Python reads, so renaming one here changes what
    // callers index by.
    PYBIND11_NUMPY_DTYPE(match_row, step, corner1, corner2, x1, y1, x2, y2, sum1, sum2, colour);
    PYBIND11_NUMPY_DTYPE(line_row, angle, distance, votes);
}

py::dict step_dict(long k, const pair_step& s, const pair_settings& settings)
{
    py::dict windows;
    for (const pair_view& view : pair_views)
        windows[view.window] = image_array(view.image(s));
    py::array_t<match_row> matches(static_cast<py::ssize_t>(s.matches.size()));
    // This access checks no bounds; the loop stays inside because it runs over the same size that
    // made the array.
    auto rows = matches.mutable_unchecked<1>();
    for (size_t i = 0; i < s.matches.size(); ++i) {
        const corner_match& m = s.matches[i];
        // A match holds indexes into the two corner lists, so the positions are looked up to make
        // each row complete by itself.
        const CvPoint2D32f a = s.corners1[m.corner1], b = s.corners2[m.corner2];
        rows(static_cast<py::ssize_t>(i)) = {k, m.corner1, m.corner2, a.x, a.y, b.x, b.y, m.sum1, m.sum2, m.colour};
    }
    py::dict d;
    d["step"] = k;
    // first_frame counts from 0: a value of 4 gives (5, 6).
    d["frames"] = py::make_tuple(s.first_frame + 1, s.first_frame + 2);
    d["windows"] = windows;
    d["corners1"] = corner_array(s.corners1, s.pocet_rohu);
    d["corners2"] = corner_array(s.corners2, s.pocet_rohu_1);
    d["matches"] = matches;
    d["measures"] = measures_of<corner_viewer>(s);
    d["settings"] = settings_dict<corner_viewer>(settings);
    return d;
}

py::dict step_dict(long k, const line_step& s, const line_settings& settings)
{
    py::dict windows;
    for (const line_view& view : line_views)
        windows[view.window] = image_array(view.image(s));
    // The rows counted, as many as the settings' angles, of the settings'
    // distances.
    const auto rows_counted = static_cast<py::ssize_t>(s.votes.size() / s.distances);
    py::array_t<std::int32_t> votes({rows_counted, static_cast<py::ssize_t>(s.distances)});
    // The flat copy relies on both sides being row by row: with 3 distances, vote 4 lands at [1,
    // 1].
    std::copy(s.votes.begin(), s.votes.end(), votes.mutable_data());
    py::array_t<line_row> lines(static_cast<py::ssize_t>(s.peaks.size()));
    auto rows = lines.mutable_unchecked<1>();
    for (size_t i = 0; i < s.peaks.size(); ++i)
        rows(static_cast<py::ssize_t>(i)) = {s.peaks[i].angle, s.peaks[i].distance, s.peaks[i].votes};
    py::dict d;
    d["step"] = k;
    d["frame"] = s.frame_index + 1;
    d["windows"] = windows;
    d["votes"] = votes;
    d["lines"] = lines;
    d["edge_pixels"] = s.edge_pixels;
    d["measures"] = measures_of<line_viewer>(s);
    d["settings"] = settings_dict<line_viewer>(settings);
    return d;
}
