#pragma once

// A viewer's step as the package's Python values: a dict of its number, its
// frames, its windows' images and what was found in it, every array the
// caller's own. The iterators and the steps reached directly give the same.

#include <pybind11/pybind11.h>

#include "pelmar/pair_pipeline.h"
#include "sudrik/line_pipeline.h"

namespace py = pybind11;

// Step k of the corner viewer: step, frames (the pair's, from 1), windows,
// corners1, corners2 and matches (rows as matches.csv's).
py::dict step_dict(long k, const pair_step& s);

// Step k of the line viewer: step, frame (from 1), windows, votes (the
// counted rows of the vote table), lines (rows as lines.csv's) and
// edge_pixels.
py::dict step_dict(long k, const line_step& s);
