// Each viewer's settings table, and the check of settings as its steps
// take them (settings_table, check_settings); the settings every other
// binding takes (python/python_settings.h).

#include "python/python_settings.h"

#include <cmath>
#include <string>
#include <vector>

#include "python/bindings.h"
#include "viewers/viewer_dispatch.h"

namespace {

// A Python value as a setting takes it: a flag from bool (numpy's too); a
// number from int or float (numpy's scalars, any numbers.Real), never a
// bool, and for a whole number only a value that is whole. Anything else is
// TypeError, as a value of the wrong type is; a number out of the setting's
// range is ValueError with the table's line.
template <class S>
void set_from_python(const std::vector<setting<S>>& table, S& s, const setting<S>& entry, const py::handle& value)
{
    const std::string type_name = py::str(py::type::handle_of(value).attr("__name__"));
    const bool is_flag = PyBool_Check(value.ptr())
                         || py::isinstance(value, py::module_::import("numpy").attr("bool_"));
    const bool is_number = !is_flag
                           && (PyIndex_Check(value.ptr()) != 0
                               || py::isinstance(value, py::module_::import("numbers").attr("Real")));
    if (entry.kind == setting_kind::flag) {
        if (!is_flag)
            throw py::type_error(std::string(entry.name) + " must be True or False, not " + type_name);
        const bool flag = py::bool_(py::reinterpret_borrow<py::object>(value));
        set_setting_flag(table, s, entry.name, flag);
        return;
    }
    if (!is_number)
        throw py::type_error(std::string(entry.name) + " must be " + entry.range + ", not " + type_name);
    double number = 0;
    if (PyIndex_Check(value.ptr()) != 0) {
        // Exactly as given: an int too large for a double is out of every range.
        const py::object whole = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
        if (!whole)
            throw py::error_already_set();
        number = PyLong_AsDouble(whole.ptr());
        if (number == -1.0 && PyErr_Occurred() != nullptr) {
            PyErr_Clear();
            number = py::cast<bool>(whole.attr("__lt__")(0)) ? -HUGE_VAL : HUGE_VAL;
        }
    } else {
        number = PyFloat_AsDouble(value.ptr());
        if (number == -1.0 && PyErr_Occurred() != nullptr)
            throw py::error_already_set();
    }
    const std::string text = py::str(value);
    if (entry.kind != setting_kind::real && std::isfinite(number) && number != std::floor(number))
        throw py::type_error(bad_setting_line(entry.name, entry.range, text));
    const setting_result result = set_setting_number(table, s, entry.name, number, text);
    if (!result)
        throw py::value_error(result.error);
}

template <class S>
S settings_of(const std::vector<setting<S>>& table, const py::dict& given, const char* function)
{
    const std::string callee = function != nullptr ? std::string(function) + "() got" : std::string("got");
    for (const auto& item : given) {
        if (!py::isinstance<py::str>(item.first))
            throw py::type_error(callee + " a keyword that is not a string");
        const std::string name = py::str(item.first);
        if (find_setting(table, name) == nullptr) {
            std::string names;
            for (const setting<S>& entry : table)
                names += std::string(names.empty() ? "" : ", ") + entry.name;
            throw py::type_error(callee + " an unexpected keyword argument '" + name + "' (the settings are " + names
                                 + ")");
        }
    }
    S s;
    for (const auto& item : given)
        set_from_python(table, s, *find_setting(table, std::string(py::str(item.first))), item.second);
    const std::string problem = settings_problem(table, s);
    if (!problem.empty())
        throw py::value_error(problem);
    return s;
}

template <class S>
py::list settings_table_of(const std::vector<setting<S>>& table)
{
    const S defaults{};
    py::list rows;
    for (const setting<S>& entry : table) {
        py::dict row;
        row["name"] = entry.name;
        row["kind"] = setting_kind_name(entry.kind);
        if (entry.kind == setting_kind::real)
            row["default"] = defaults.*(entry.real);
        else if (entry.kind == setting_kind::flag)
            row["default"] = defaults.*(entry.flag);
        else
            row["default"] = defaults.*(entry.whole);
        row["range"] = entry.range;
        row["help"] = entry.help;
        // The bounds as numbers, for a slider: None where a side is open
        // without end (or, for choices and flags, where there is none).
        const bool bounded = entry.kind == setting_kind::real || entry.kind == setting_kind::whole;
        row["low"] = bounded && std::isfinite(entry.low) ? py::cast(entry.low) : py::none();
        row["high"] = bounded && std::isfinite(entry.high) ? py::cast(entry.high) : py::none();
        row["low_open"] = bounded && entry.low_open;  // low itself refused, only what lies above it
        py::list choices;
        for (int choice : entry.choices)
            choices.append(choice);
        row["choices"] = choices;
        rows.append(row);
    }
    return rows;
}

// The settings table of the viewer so named.
py::list settings_table(const std::string& viewer)
{
    return with_viewer(viewer, [](auto named) { return settings_rows<typename decltype(named)::type>(); });
}

// Checks settings as the viewer's steps take them, raising what they raise
// (ValueError, TypeError, worded for that function), without a video.
void check_settings(const std::string& viewer, const py::dict& settings)
{
    with_viewer(viewer, [&settings](auto named) {
        using Viewer = typename decltype(named)::type;
        settings_from<Viewer>(settings, steps_function<Viewer>());
    });
}

}  // namespace

template <class Viewer>
typename Viewer::settings_type settings_from(const py::dict& given, const char* function)
{
    return settings_of(Viewer::setting_table(), given, function);
}
template pair_settings settings_from<corner_viewer>(const py::dict&, const char*);
template line_settings settings_from<line_viewer>(const py::dict&, const char*);

line_settings line_settings_given(const char* function, const char* name, const py::object& value)
{
    py::dict given;
    given[name] = value;
    return settings_from<line_viewer>(given, function);
}

template <class Viewer>
py::list settings_rows()
{
    return settings_table_of(Viewer::setting_table());
}
template py::list settings_rows<corner_viewer>();
template py::list settings_rows<line_viewer>();

template <class Viewer>
py::dict settings_dict(const typename Viewer::settings_type& s)
{
    py::dict values;
    for (const auto& entry : Viewer::setting_table()) {
        if (entry.kind == setting_kind::real)
            values[entry.name] = s.*(entry.real);
        else if (entry.kind == setting_kind::flag)
            values[entry.name] = s.*(entry.flag);
        else
            values[entry.name] = s.*(entry.whole);
    }
    return values;
}
template py::dict settings_dict<corner_viewer>(const pair_settings&);
template py::dict settings_dict<line_viewer>(const line_settings&);

void bind_settings(py::module_& m)
{
    m.def("settings_table", &settings_table, py::arg("viewer"));
    m.def("check_settings", &check_settings, py::arg("viewer"), py::arg("settings"));
}
