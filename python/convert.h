#pragma once

// What the bindings share: Python values and numpy arrays turned into what
// the pipelines take and back, each refusal in Python's own words, and the
// one way a call waits for work on another thread while Ctrl-C still
// reaches Python.

#include <cstddef>
#include <functional>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/core/core_c.h>

namespace py = pybind11;

// A numpy array of its own holding the pixels of `image`, alignment bytes left
// out: (H, W) for one channel, (H, W, C) for more; uint8 or float32.
py::array image_array(const IplImage* image);

// The first `count` corners as a (count, 2) float32 array of x and y.
py::array_t<float> corner_array(const CvPoint2D32f* corners, int count);

// The array behind a Python value, which must be a numpy array; otherwise
// raises TypeError naming `function`, `argument` and what was `expected`.
py::array numpy_array(const py::handle& value, const char* function, const char* argument, const char* expected);

// Raises TypeError, in the same words, where `array` is not of `dtype`.
void require_dtype(const py::array& array, const py::dtype& dtype, const char* function, const char* argument,
                   const char* expected);

// An array's shape as Python writes it: "(3, 4)", "(5,)".
std::string shape_text(const py::array& array);

// A vote table given to `function` as its `votes` argument, as hough_votes
// and a step give one: an int32 array of 1 to most_angles rows (its angles)
// by 1 to most_distances columns (its distances), with its rows packed.
// Anything else is TypeError (not an int32 array) or ValueError (another
// shape), naming the function and what it takes.
py::array_t<std::int32_t, py::array::c_style> vote_table_array(const py::object& value, const char* function);

// A path as the file system takes it, from str, bytes or os.PathLike, as
// open() takes them: a str is encoded as os.fsencode encodes it (so the name
// of a file that is not UTF-8, as os.fsdecode gives it, comes back as the
// same bytes); a NUL is ValueError and anything else TypeError, in open()'s
// words.
std::string path_bytes(const py::object& value);

// A text that may hold a path, as Python text: decoded as os.fsdecode
// decodes, so bytes that are not UTF-8 come through as their escapes.
py::str file_text(const std::string& text);

// Raises `type` (a Python exception type) with `message`, decoded as file_text
// decodes it.
[[noreturn]] void raise_text(PyObject* type, const std::string& message);

// A whole number: a Python int or anything that is one (as numpy's integers
// are), not a bool; beyond a long, held at LONG_MIN or LONG_MAX. Anything
// else is TypeError, saying what was expected.
long whole_number(const py::object& value, const char* expected);

// The first step: a whole number of at least 1.
long first_step(const py::object& start);

// A bound on the steps: None for none (0), else a whole number of at least 1.
long steps_bound(const py::object& steps);

// The export's memory budget: None (0: what the process may use), bytes as
// a whole number of at least 1, or a size in words as --memory takes it.
size_t memory_budget(const py::object& memory);

// Waits for work on another thread: calls ready() (which waits a short
// while itself) until it returns true, looking up between calls for Ctrl-C
// (or any signal Python handles), so that a handler that raises ends the
// wait with its exception. Called without the GIL, which it takes only to
// look up.
void wait_looking_up(const std::function<bool()>& ready);
