#pragma once

// The module's parts, each binding one job's functions and classes into the
// module (pybind11's way to keep the bindings' files small): the module
// (python/native.cpp) calls each in turn.

#include <cctype>
#include <string>

#include <pybind11/pybind11.h>

namespace py = pybind11;

void bind_step_rows(py::module_& m);  // python/step_dicts.cpp: the rows' numpy types
void bind_steps(py::module_& m);      // python/bind_steps.cpp: the iterators
void bind_video(py::module_& m);      // python/bind_video.cpp: steps reached directly
void bind_settings(py::module_& m);   // python/bind_settings.cpp: the settings tables and checks
void bind_lines(py::module_& m);      // python/bind_lines.cpp: the vote count and the painted lines
void bind_export(py::module_& m);     // python/bind_export.cpp: the export and the batch's move
void bind_pictures(py::module_& m);   // python/bind_pictures.cpp: a window's picture as PNG, and its file
void bind_viewers(py::module_& m);    // python/bind_viewers.cpp: each viewer's facts and rules
void bind_page(py::module_& m);       // python/bind_page.cpp: the export page's description and files

// The function that gives a viewer's steps ("pelmar_steps"), which errors
// about them name, and the class of its iterators ("PelmarSteps").
template <class Viewer>
const char* steps_function()
{
    static const std::string name = std::string(Viewer::name) + "_steps";
    return name.c_str();
}
template <class Viewer>
const char* steps_class()
{
    static const std::string name = [] {
        std::string capitalised = Viewer::name;
        capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
        return capitalised + "Steps";
    }();
    return name.c_str();
}
