#pragma once

// A viewer's step as the package's Python values: a dict of its number, its
// frames, its windows' images, what was found in it and its measures (the
// package works them at every step: a small part of a step's work, see
// docs/performance.md), every array the caller's own. The iterators and the
// steps reached directly give the same.

#include <pybind11/pybind11.h>

#include "pelmar/pair_pipeline.h"
#include "sudrik/line_pipeline.h"

namespace py = pybind11;

// Whether the package's steps are worked with their measures: always.
constexpr bool package_steps_measured = true;

// Step k of the corner viewer, worked with `settings`: step, frames (the
// pair's, from 1), windows, corners1, corners2, matches (rows as
// matches.csv's), measures (a dict of each measure's name and value as a
// float, NaN where empty) and settings (every setting's value by name).
py::dict step_dict(long k, const pair_step& s, const pair_settings& settings);

// Step k of the line viewer, worked with `settings`: step, frame (from 1),
// windows, votes (the counted rows of the vote table), lines (rows as
// lines.csv's), edge_pixels, measures and settings.
py::dict step_dict(long k, const line_step& s, const line_settings& settings);
