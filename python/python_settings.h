#pragma once

// A viewer's settings as Python gives them, as keyword arguments, and as
// Python reads its table: checked by the table in its words, for every
// binding that takes settings.

#include <pybind11/pybind11.h>

#include "sudrik/line_settings.h"

namespace py = pybind11;

// Settings from keyword arguments, checked in turn: every name first (an
// unknown one is TypeError, as for any unexpected keyword, naming the settings
// there are), then every value (one of the wrong type is TypeError, one out of
// its range ValueError with the table's line), then the bounds that depend on
// another setting. `function`, where given, names the callee in the error, as
// Python's own error does. For either viewer's home.
template <class Viewer>
typename Viewer::settings_type settings_from(const py::dict& given, const char* function = nullptr);

// The line viewer's settings a free function takes, one value given: checked
// as the iterators check them, in the table's words.
line_settings line_settings_given(const char* function, const char* name, const py::object& value);

// A viewer's settings table as Python reads it, for the package's defaults
// and docstrings: each setting's name, kind, default, range, bounds and
// help, in the table's order.
template <class Viewer>
py::list settings_rows();

// Every value of `s` by name, in the table's order, as a new dict: a real
// as a float, a whole number or a choice as an int, a flag as a bool.
template <class Viewer>
py::dict settings_dict(const typename Viewer::settings_type& s);
