// The Python package's native half: numpy arrays and Python values turned
// into what the pipelines take and back, and calls forwarded. All the work is
// the pipelines' own, the same code the viewers and the export run; nothing
// here computes a result of its own.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/image.h"
#include "common/memory.h"
#include "common/memory_budget.h"
#include "common/parallel.h"
#include "common/run_end.h"
#include "common/space_pool.h"
#include "common/work_ahead.h"
#include "export/export_move.h"
#include "export/export_run.h"
#include "export/failure_reason.h"
#include "export/pictures.h"
#include "export/png_file.h"
#include "export/viewer_exports.h"
#include "pelmar/pair_pipeline.h"
#include "python/pipeline_sides.h"
#include "python/shared_steps.h"
#include "sudrik/line_pipeline.h"
#include "sudrik/hough_acc.h"
#include "sudrik/line_arrays.h"
#include "pelmar/pair_counts.h"
#include "viewers/direct_steps.h"

namespace py = pybind11;

namespace {

// A package user calls a function, not the command: its lines name the
// function, and an option by its keyword. The export's lines start with its
// program's name and speak of its options; they are put in these words.
constexpr const char* export_program = "viewer-export: ";
constexpr const char* force_option = "; --force writes into it";  // ends the line of a folder that holds files
constexpr const char* force_keyword = "; force=True writes into it";
// How often a wait for the worker looks up for Ctrl-C.
constexpr auto signal_check = std::chrono::milliseconds(20);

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

// Waits for work on another thread with the GIL released, looking up for
// Ctrl-C (or any signal Python handles) every signal_check: a handler that
// raises ends the wait with its exception.
template <class ready_function>
void wait_releasing(ready_function ready)
{
    for (;;) {
        {
            py::gil_scoped_release released;
            if (ready())
                return;
        }
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    }
}

// A numpy array of its own holding the pixels of image, alignment bytes
// left out: (H, W) for one channel, (H, W, C) for more; uint8 or float32.
py::array image_array(const IplImage* image)
{
    const bool floats = image->depth == static_cast<int>(IPL_DEPTH_32F);
    const size_t element = floats ? sizeof(float) : 1;
    std::vector<py::ssize_t> shape = {image->height, image->width};
    if (image->nChannels > 1)
        shape.push_back(image->nChannels);
    py::array array(floats ? py::dtype::of<float>() : py::dtype::of<std::uint8_t>(), shape);
    auto* out = static_cast<char*>(array.mutable_data());
    const size_t row_bytes = element * static_cast<size_t>(image->width) * image->nChannels;
    py::gil_scoped_release released;
    for (int r = 0; r < image->height; ++r)
        std::memcpy(out + r * row_bytes, image->imageData + static_cast<size_t>(r) * image->widthStep, row_bytes);
    return array;
}

py::array_t<float> corner_array(const CvPoint2D32f* corners, int count)
{
    py::array_t<float> array({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(2)});
    auto view = array.mutable_unchecked<2>();
    for (int i = 0; i < count; ++i) {
        view(i, 0) = corners[i].x;
        view(i, 1) = corners[i].y;
    }
    return array;
}

// The array behind a Python value, which must be a numpy array.
py::array numpy_array(const py::handle& value, const char* function, const char* argument, const char* expected)
{
    if (!py::isinstance<py::array>(value))
        throw py::type_error(std::string(function) + "(): " + argument + " must be " + expected + ", not "
                             + std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    return py::reinterpret_borrow<py::array>(value);
}

void require_dtype(const py::array& array, const py::dtype& dtype, const char* function, const char* argument,
                   const char* expected)
{
    if (!array.dtype().is(dtype) && !array.dtype().equal(dtype))
        throw py::type_error(std::string(function) + "(): " + argument + " must be " + expected + ", not dtype "
                             + std::string(py::str(array.dtype())));
}

std::string shape_text(const py::array& array)
{
    std::string text = "(";
    for (py::ssize_t d = 0; d < array.ndim(); ++d)
        text += (d > 0 ? ", " : "") + std::to_string(array.shape(d));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

// A path as the file system takes it, from str, bytes or os.PathLike, as
// open() takes them: a str is encoded as os.fsencode encodes it (so the name
// of a file that is not UTF-8, as os.fsdecode gives it, comes back as the
// same bytes); a NUL is ValueError and anything else TypeError, in open()'s
// words.
std::string path_bytes(const py::object& value)
{
    PyObject* encoded = nullptr;
    if (PyUnicode_FSConverter(value.ptr(), &encoded) == 0)
        throw py::error_already_set();
    return std::string(py::reinterpret_steal<py::bytes>(encoded));
}

// A text that may hold a path, as Python text: decoded as os.fsdecode
// decodes, so bytes that are not UTF-8 come through as their escapes.
py::str file_text(const std::string& text)
{
    PyObject* decoded = PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<py::ssize_t>(text.size()));
    if (decoded == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

[[noreturn]] void raise_text(PyObject* type, const std::string& message)
{
    PyErr_SetObject(type, file_text(message).ptr());
    throw py::error_already_set();
}

// A whole number: a Python int or anything that is one (as numpy's integers
// are), not a bool; beyond a long, held at LONG_MIN or LONG_MAX. Anything
// else is TypeError, saying what was expected.
long whole_number(const py::object& value, const char* expected)
{
    PyObject* whole = py::isinstance<py::bool_>(value) ? nullptr : PyNumber_Index(value.ptr());
    if (whole == nullptr) {
        PyErr_Clear();
        throw py::type_error(std::string(expected) + ", not " + std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
    int overflow = 0;
    const long number = PyLong_AsLongAndOverflow(whole, &overflow);
    Py_DECREF(whole);
    return overflow > 0 ? LONG_MAX : overflow < 0 ? LONG_MIN : number;
}

// The first step: a whole number of at least 1.
long first_step(const py::object& start)
{
    constexpr const char* expected = "a step is a whole number of at least 1";
    const long value = whole_number(start, expected);
    if (value < 1)
        throw py::value_error(std::string(expected) + "; got " + std::string(py::str(start)));
    return value;
}

// A bound on the steps: None for none, else a whole number of at least 1.
long steps_bound(const py::object& steps)
{
    constexpr const char* expected = "steps must be a whole number of at least 1, or None";
    if (steps.is_none())
        return 0;
    const long value = whole_number(steps, expected);
    if (value < 1)
        throw py::value_error(std::string(expected) + "; got " + std::string(py::str(steps)));
    return value;
}

// The export's memory budget: None (what the process may use), bytes as a
// whole number of at least 1, or a size in words as --memory takes it.
size_t memory_budget(const py::object& memory)
{
    constexpr const char* expected = "memory must be a number of bytes of at least 1, a size such as '800M', "
                                     "'1.5G' or '2GiB', or None";
    if (memory.is_none())
        return 0;
    if (py::isinstance<py::str>(memory)) {
        if (const std::optional<size_t> bytes = parse_memory_size(memory.cast<std::string>()))
            return *bytes;
        throw py::value_error(std::string(expected) + "; got '" + memory.cast<std::string>() + "'");
    }
    const long value = whole_number(memory, expected);
    if (value < 1)
        throw py::value_error(std::string(expected) + "; got " + std::string(py::str(memory)));
    return static_cast<size_t>(value);
}

// The threads for the process's parallel work: 1 to most_parallel_threads.
void set_threads(const py::object& threads)
{
    const std::string expected = "threads must be a whole number from 1 to " + std::to_string(most_parallel_threads);
    const long value = whole_number(threads, expected.c_str());
    if (value < 1 || value > most_parallel_threads)
        throw py::value_error(expected + "; got " + std::string(py::str(threads)));
    limit_parallel_threads(static_cast<int>(value));
}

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

// Settings from keyword arguments: every name first (an unknown one is
// TypeError, as for any unexpected keyword, naming the settings there are),
// then every value, then the bounds that depend on another setting.
// function names the callee in the error, as Python's own error does.
template <class S>
S settings_from(const std::vector<setting<S>>& table, const py::dict& given, const char* function)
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

// The corner and line viewers' settings from a dict of keyword arguments.
pair_settings pair_settings_from(const py::dict& given, const char* function = nullptr)
{
    return settings_from(pair_setting_table, given, function);
}

line_settings line_settings_from(const py::dict& given, const char* function = nullptr)
{
    return settings_from(line_setting_table, given, function);
}

// A settings table as Python reads it, for the package's defaults and
// docstrings: each setting's name, kind, default, range and help, in order.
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

py::list settings_table(const std::string& viewer)
{
    if (viewer == "pelmar")
        return settings_table_of(pair_setting_table);
    if (viewer == "sudrik")
        return settings_table_of(line_setting_table);
    throw py::value_error("viewer must be 'pelmar' or 'sudrik', not '" + viewer + "'");
}

// Checks settings as the viewer's steps take them, raising what they raise
// (ValueError, TypeError, worded for that function), without a video.
void check_settings(const std::string& viewer, const py::dict& settings)
{
    if (viewer == "pelmar")
        pair_settings_from(settings, "pelmar_steps");
    else if (viewer == "sudrik")
        line_settings_from(settings, "sudrik_steps");
    else
        throw py::value_error("viewer must be 'pelmar' or 'sudrik', not '" + viewer + "'");
}

// Each viewer's pipeline, and its step as Python values.
struct pelmar_side : pelmar_pipeline_side {
    static py::dict convert(long k, const step& s)
    {
        py::dict windows;
        for (const pair_view& view : pair_views)
            windows[view.window] = image_array(view.image(s));
        py::array_t<match_row> matches(static_cast<py::ssize_t>(s.matches.size()));
        auto rows = matches.mutable_unchecked<1>();
        for (size_t i = 0; i < s.matches.size(); ++i) {
            const corner_match& m = s.matches[i];
            const CvPoint2D32f a = s.corners1[m.corner1], b = s.corners2[m.corner2];
            rows(static_cast<py::ssize_t>(i)) = {k, m.corner1, m.corner2, a.x, a.y, b.x, b.y, m.sum1, m.sum2, m.colour};
        }
        py::dict d;
        d["step"] = k;
        d["frames"] = py::make_tuple(s.first_frame + 1, s.first_frame + 2);
        d["windows"] = windows;
        d["corners1"] = corner_array(s.corners1, s.pocet_rohu);
        d["corners2"] = corner_array(s.corners2, s.pocet_rohu_1);
        d["matches"] = matches;
        return d;
    }
};

struct sudrik_side : sudrik_pipeline_side {
    static py::dict convert(long k, const step& s)
    {
        py::dict windows;
        for (const line_view& view : line_views)
            windows[view.window] = image_array(view.image(s));
        // The rows counted: as many as the settings' angles.
        const auto rows_counted = static_cast<py::ssize_t>(s.votes.size() / hough_distances);
        py::array_t<std::int32_t> votes({rows_counted, static_cast<py::ssize_t>(hough_distances)});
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
        return d;
    }
};

// How the iterators wait (called without the GIL): in short waits, looking
// up between them for Ctrl-C (or any signal Python handles); a handler that
// raises ends the wait with its exception.
void wait_looking_up(const std::function<bool()>& ready)
{
    while (!ready()) {
        py::gil_scoped_acquire held;
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    }
}

// A viewer's steps as a Python iterator. Every call on the pipeline is made
// without the GIL: one that waits for its turn behind another thread's call
// must not hold what that call needs to finish.
template <class side>
class steps_iterator {
public:
    steps_iterator(const char* function, std::string video, long most, const typename side::settings& settings,
                   long start = 1)
        : function_(function), video_(std::move(video))
    {
        try {
            py::gil_scoped_release released;
            steps_ = std::make_unique<shared_steps<side>>(video_, most, wait_looking_up, settings, start);
        } catch (const step_failure& failure) {
            raise_text(PyExc_RuntimeError, failure.what());
        }
        if (steps_->unreadable())
            raise_text(PyExc_OSError, run_end_line(function_, video_, steps_->end()));
    }
    ~steps_iterator()
    {
        py::gil_scoped_release released;
        steps_.reset();
    }
    steps_iterator(const steps_iterator&) = delete;
    steps_iterator& operator=(const steps_iterator&) = delete;

    py::dict next()
    {
        py::dict step;
        step_taken taken = step_taken::over;
        try {
            py::gil_scoped_release released;
            taken = steps_->next([&](const typename side::step& s, long k) {
                py::gil_scoped_acquire held;
                step = side::convert(k, s);
            });
        } catch (const step_failure& failure) {
            raise_text(PyExc_RuntimeError, failure.what());
        }
        if (taken == step_taken::given)
            return step;
        if (taken == step_taken::ends_here && steps_->end().problem != video_problem::none)
            py::module_::import("warnings").attr("warn")(
                file_text(run_end_line(function_, video_, steps_->end())), py::handle(PyExc_RuntimeWarning));
        throw py::stop_iteration();
    }

    void close()
    {
        py::gil_scoped_release released;
        steps_->close();
    }

private:
    const char* function_;  // the function that made it, which its errors name
    std::string video_;
    std::unique_ptr<shared_steps<side>> steps_;
};

template <class side>
void bind_steps(py::module_& m, const char* class_name, const char* function_name,
                typename side::settings (*settings_from)(const py::dict&, const char*))
{
    py::class_<steps_iterator<side>>(m, class_name)
        .def("__iter__", [](steps_iterator<side>& it) -> steps_iterator<side>& { return it; })
        .def("__next__", &steps_iterator<side>::next)
        .def("close", &steps_iterator<side>::close);
    m.def(
        function_name,
        [function_name, settings_from](const py::object& video, const py::object& steps, const py::object& start,
                                       const py::dict& settings) {
            const typename side::settings chosen = settings_from(settings, function_name);
            return std::make_unique<steps_iterator<side>>(function_name, path_bytes(video), steps_bound(steps),
                                                          chosen, first_step(start));
        },
        py::arg("video"), py::arg("steps") = py::none(), py::arg("start") = 1, py::arg("settings") = py::dict());
}

// A video opened once for steps reached directly (viewers/direct_steps.h).
// Steps are worked without the GIL, so other threads go on meanwhile.
class direct_video {
public:
    explicit direct_video(std::string path) : path_(std::move(path))
    {
        {
            py::gil_scoped_release released;
            video_ = open_viewer_video(path_.c_str());
        }
        // Frame 0 read once: a video that cannot be read is known at open.
        line_step first;
        bool readable = false;
        {
            py::gil_scoped_release released;
            readable = sudrik_step_at(video_, 1, {}, false, first) || first.end.problem != video_problem::cannot_read;
        }
        if (!readable) {
            const run_end end = first.end;
            close();
            raise_text(PyExc_OSError, run_end_line("open", path_, end));
        }
    }
    ~direct_video() { close(); }
    direct_video(const direct_video&) = delete;
    direct_video& operator=(const direct_video&) = delete;

    py::dict sudrik_step(const py::object& step, const py::kwargs& settings)
    {
        const long k = first_step(step);
        const line_settings chosen = line_settings_from(settings, "sudrik_step");
        pooled<line_step> s{line_steps_};
        bool shown = false;
        {
            py::gil_scoped_release released;
            shown = sudrik_step_at(open_video(), k, chosen, true, *s);
        }
        if (!shown)
            past_the_end("sudrik_step", k, s->end, s->frames_read);
        return sudrik_side::convert(k, *s);
    }

    py::dict pelmar_step(const py::object& step, const py::kwargs& settings)
    {
        const long k = first_step(step);
        const pair_settings chosen = pair_settings_from(settings, "pelmar_step");
        pooled<pair_step> s{pair_steps_};
        bool shown = false;
        {
            py::gil_scoped_release released;
            shown = pelmar_step_at(open_video(), k, chosen, *s);
        }
        if (!shown)
            past_the_end("pelmar_step", k, s->end, s->frames_read);
        return pelmar_side::convert(k, *s);
    }

    long frames()
    {
        py::gil_scoped_release released;
        return viewer_video_frames(open_video());
    }

    // A corner step's counts from a whole run with these settings (the
    // explorer's pass for its plots), kept for later steps; see
    // pair_count_index::learn.
    void learn_pelmar_counts(long step, int corners1, int corners2, const py::kwargs& settings)
    {
        const pair_settings chosen = pair_settings_from(settings, "learn_pelmar_counts");
        if (!chosen.carry_bound)
            return;
        py::gil_scoped_release released;
        viewer_video_counts(open_video(), chosen)->learn(step, corners1, corners2);
    }

    void close()
    {
        if (video_ != nullptr) {
            py::gil_scoped_release released;
            close_viewer_video(video_);
            video_ = nullptr;
        }
    }

private:
    viewer_video* open_video()
    {
        if (video_ == nullptr)
            throw py::value_error("the video is closed");
        return video_;
    }

    // A step the whole run does not reach: IndexError, naming how it ends.
    [[noreturn]] void past_the_end(const char* function, long k, const run_end& end, long frames_read)
    {
        std::string line = "step " + std::to_string(k) + " is past the end of " + path_ + " (its run ends after reading " +
                           std::to_string(frames_read) + (frames_read == 1 ? " frame" : " frames") + ")";
        if (end.problem != video_problem::none)
            line += ": " + run_end_line(function, path_, end);
        raise_text(PyExc_IndexError, line);
    }

    std::string path_;
    viewer_video* video_ = nullptr;
    // The steps' images, kept from call to call: made afresh, a corner step
    // at 3840 x 2160 mapped and cleared 50 MB of pictures every call (a
    // third of its time where the call came from a thread of its own),
    // since blocks that large are never kept by the allocator.
    space_pool<pair_step> pair_steps_;
    space_pool<line_step> line_steps_;
};

// The line viewer's settings a free function takes: checked as the
// iterators check them, in the table's words.
line_settings line_settings_given(const char* function, const char* name, const py::object& value)
{
    py::dict given;
    given[name] = value;
    return line_settings_from(given, function);
}

py::array_t<std::int32_t> vote_table(const py::object& value, const py::object& angles_value)
{
    const int angles = line_settings_given("hough_votes", "angles", angles_value).angles;
    constexpr const char* expected =
        "a 2-D uint8 array (H, W) whose non-zero pixels are edges, or a bool one whose True pixels are";
    const py::array edges = numpy_array(value, "hough_votes", "edges", expected);
    // A bool is a byte of 0 or 1 (numpy's edges > 0): its pixels are read
    // as uint8's, non-zero for True.
    if (!edges.dtype().equal(py::dtype::of<bool>()))
        require_dtype(edges, py::dtype::of<std::uint8_t>(), "hough_votes", "edges", expected);
    if (edges.ndim() != 2)
        throw py::value_error(std::string("hough_votes(): edges must be ") + expected + ", not of shape "
                              + shape_text(edges));
    const auto* pixels = static_cast<const unsigned char*>(edges.data());
    std::vector<int> votes;
    {
        py::gil_scoped_release released;
        votes = hough_votes_of(pixels, static_cast<int>(edges.shape(0)), static_cast<int>(edges.shape(1)),
                               edges.strides(0), edges.strides(1), angles);
    }
    py::array_t<std::int32_t> table({static_cast<py::ssize_t>(angles), static_cast<py::ssize_t>(hough_distances)});
    std::copy(votes.begin(), votes.end(), table.mutable_data());
    return table;
}

py::array painted_lines(const py::object& frame_value, const py::object& votes_value, const py::object& above)
{
    constexpr const char* frame_expected = "a (H, W, 3) uint8 array in blue-green-red order";
    constexpr const char* votes_expected =
        "an int32 array of 1 to 180 rows by 800, a vote table as hough_votes gives it ((135, 800) at the default "
        "angles)";
    const int threshold = line_settings_given("paint_lines", "vote_threshold", above).vote_threshold;
    const py::array frame = numpy_array(frame_value, "paint_lines", "frame", frame_expected);
    const py::array votes = numpy_array(votes_value, "paint_lines", "votes", votes_expected);
    require_dtype(frame, py::dtype::of<std::uint8_t>(), "paint_lines", "frame", frame_expected);
    require_dtype(votes, py::dtype::of<std::int32_t>(), "paint_lines", "votes", votes_expected);
    if (frame.ndim() != 3 || frame.shape(2) != 3 || frame.shape(0) < 1 || frame.shape(1) < 1)
        throw py::value_error(std::string("paint_lines(): frame must be ") + frame_expected + ", not of shape "
                              + shape_text(frame));
    if (votes.ndim() != 2 || votes.shape(0) < 1 || votes.shape(0) > most_angles || votes.shape(1) != hough_distances)
        throw py::value_error(std::string("paint_lines(): votes must be ") + votes_expected + ", not of shape "
                              + shape_text(votes));
    const auto table = py::array_t<std::int32_t, py::array::c_style>::ensure(votes);
    const int angles = static_cast<int>(votes.shape(0));
    const int rows = static_cast<int>(frame.shape(0)), columns = static_cast<int>(frame.shape(1));
    owned_image image;
    fit_image(image, cvSize(columns, rows), IPL_DEPTH_8U, 3);
    const auto* in = static_cast<const unsigned char*>(frame.data());
    py::array_t<std::uint8_t> painted({frame.shape(0), frame.shape(1), static_cast<py::ssize_t>(3)});
    auto* out = painted.mutable_data();
    const py::ssize_t row_step = frame.strides(0), column_step = frame.strides(1), channel_step = frame.strides(2);
    {
        py::gil_scoped_release released;
        for (int r = 0; r < rows; ++r) {
            auto* row = reinterpret_cast<unsigned char*>(image->imageData) + static_cast<size_t>(r) * image->widthStep;
            for (int c = 0; c < columns; ++c)
                for (int b = 0; b < 3; ++b)
                    row[3 * c + b] = in[r * row_step + c * column_step + b * channel_step];
        }
        paint_lines_of_votes(image.get(), table.data(), angles, threshold);
        for (int r = 0; r < rows; ++r)
            std::memcpy(out + static_cast<size_t>(r) * columns * 3,
                        image->imageData + static_cast<size_t>(r) * image->widthStep, static_cast<size_t>(columns) * 3);
    }
    return painted;
}

// A line of the export's in the words of export(): the function named, and
// force=True for --force.
std::string export_words(std::string line)
{
    const std::string program = export_program;
    if (line.compare(0, program.size(), program) == 0)
        line = "export: " + line.substr(program.size());
    // Only at the end: a path in the line may hold anything.
    const size_t option = std::strlen(force_option);
    if (line.size() >= option && line.compare(line.size() - option, option, force_option) == 0)
        line.replace(line.size() - option, option, force_keyword);
    return line;
}

// A stop asked of an export from another thread: the number of the signal
// that asked it, seen by the run between steps as viewer-export sees the
// signal itself.
struct export_stop {
    std::atomic<int> signal_number{0};
};

// The export of one video, in this process: the same files viewer-export
// writes. Waits with the GIL released; Ctrl-C, or an exception raised by
// progress, stops it at the next step, with every finished file whole, as
// SIGINT stops viewer-export. progress (None, or a callable) is called here,
// with the GIL, with the steps worked so far each time that count has grown.
// stop (None, or an ExportStop): asked, the run ends at its next step as
// viewer-export does on that signal, and returns its summary.
py::dict export_one(const std::string& viewer, const py::object& video, const py::object& folder,
                    const py::object& steps, bool videos, bool force, bool tables_only, const py::dict& settings,
                    const py::object& progress, const py::object& memory, export_stop* asked)
{
    if (!progress.is_none() && PyCallable_Check(progress.ptr()) == 0)
        throw py::type_error("export(): progress must be callable or None, not "
                             + std::string(py::str(py::type::handle_of(progress).attr("__name__"))));
    if (viewer != "pelmar" && viewer != "sudrik")
        throw py::value_error("viewer must be 'pelmar' or 'sudrik', not '" + viewer + "'");
    export_options o;
    if (viewer == "pelmar")
        o.pelmar_settings = pair_settings_from(settings, "export");
    else
        o.sudrik_settings = line_settings_from(settings, "export");
    o.viewer = viewer;
    o.video = path_bytes(video);
    o.folder = path_bytes(folder);
    o.steps = steps_bound(steps);
    o.videos = videos;
    o.force = force;
    o.pictures = !tables_only;
    o.memory = memory_budget(memory);
    o.quiet = true;
    export_stop own;
    std::atomic<int>& stop = (asked != nullptr ? *asked : own).signal_number;
    o.stop = &stop;
    std::atomic<long> steps_done{0};
    o.steps_done = &steps_done;
    export_summary summary;
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread run([&] {
        try {
            summary = export_video(o);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    try {
        for (long reported = 0;;) {
            wait_releasing([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return done.load() || steps_done.load() != reported;
            });
            // The count is read once the run may have ended, so that its last
            // step is reported before the run's end is.
            if (const long now = steps_done.load(); now != reported) {
                reported = now;
                if (!progress.is_none())
                    progress(reported);
            }
            if (done.load() && steps_done.load() == reported)
                break;
        }
    } catch (...) {
        stop = SIGINT;
        {
            py::gil_scoped_release released;
            run.join();
        }
        throw;
    }
    run.join();
    if (failure)
        std::rethrow_exception(failure);
    py::dict totals;
    for (size_t t = 0; t < summary.totals.size(); ++t)
        totals[summary.total_names[t]] = summary.totals[t];
    py::dict d;
    d["status"] = summary.status;
    d["error"] = file_text(export_words(summary.error));  // they name the files
    d["note"] = file_text(export_words(summary.note));
    d["steps"] = summary.steps;
    d["frames_read"] = summary.frames_read;
    d["seconds"] = summary.seconds;
    d["totals"] = totals;
    return d;
}

// A window's picture as a small PNG, for a step shown in a notebook: scaled
// down (by area, never up) to at most most_width pixels across, the float
// Harris map as the bytes its PNG holds. Encoded as the export's PNG files.
py::bytes thumbnail_png(const py::object& value, const py::object& width_value)
{
    constexpr const char* expected = "a (H, W) or (H, W, 3) uint8 array, or a (H, W) float32 one of 0 to 255";
    const py::array image = numpy_array(value, "thumbnail_png", "image", expected);
    const bool floats = image.dtype().equal(py::dtype::of<float>());
    if (!floats)
        require_dtype(image, py::dtype::of<std::uint8_t>(), "thumbnail_png", "image", expected);
    const bool gray = image.ndim() == 2, colour = image.ndim() == 3 && image.shape(2) == 3 && !floats;
    if ((!gray && !colour) || image.shape(0) < 1 || image.shape(1) < 1)
        throw py::value_error(std::string("thumbnail_png(): image must be ") + expected + ", not of shape "
                              + shape_text(image));
    const long most_width = whole_number(width_value, "width must be a whole number of at least 1");
    if (most_width < 1)
        throw py::value_error("width must be a whole number of at least 1; got " + std::string(py::str(width_value)));
    const py::array packed = py::array::ensure(image, py::array::c_style);
    const int rows = static_cast<int>(image.shape(0)), columns = static_cast<int>(image.shape(1));
    std::vector<unsigned char> png;
    {
        py::gil_scoped_release released;
        const cv::Mat held(rows, columns, floats ? CV_32FC1 : gray ? CV_8UC1 : CV_8UC3,
                           const_cast<void*>(packed.data()));
        cv::Mat picture;
        if (floats)
            held.convertTo(picture, CV_8U);
        else
            picture = held;
        if (columns > most_width) {
            const int height = std::max(1, static_cast<int>(static_cast<long>(rows) * most_width / columns));
            cv::Mat small;
            cv::resize(picture, small, cv::Size(static_cast<int>(most_width), height), 0, 0, cv::INTER_AREA);
            picture = small;
        }
        png = png_file(picture);
    }
    return py::bytes(reinterpret_cast<const char*>(png.data()), png.size());
}

// What a window shows, as a PNG file of the export's picture of it (8-bit
// images as they are, the float Harris map times 255, saturated): the same
// pixels as viewer-export's file, deflated in pieces side by side so that a
// 4K picture is ready at once. For the explorer.
py::bytes window_png(const py::object& value)
{
    constexpr const char* expected = "a (H, W) or (H, W, 3) uint8 array, or a (H, W) float32 one";
    const py::array image = numpy_array(value, "window_png", "image", expected);
    const bool floats = image.dtype().equal(py::dtype::of<float>());
    if (!floats)
        require_dtype(image, py::dtype::of<std::uint8_t>(), "window_png", "image", expected);
    const bool gray = image.ndim() == 2, colour = image.ndim() == 3 && image.shape(2) == 3 && !floats;
    if ((!gray && !colour) || image.shape(0) < 1 || image.shape(1) < 1)
        throw py::value_error(std::string("window_png(): image must be ") + expected + ", not of shape "
                              + shape_text(image));
    const py::array packed = py::array::ensure(image, py::array::c_style);
    const int rows = static_cast<int>(image.shape(0)), columns = static_cast<int>(image.shape(1));
    std::vector<unsigned char> png;
    {
        py::gil_scoped_release released;
        cv::Mat held(rows, columns, floats ? CV_32FC1 : gray ? CV_8UC1 : CV_8UC3, const_cast<void*>(packed.data()));
        IplImage header = cvIplImage(held);
        // A byte picture is deflated from the array itself, not a copy of it.
        png = png_file_in_pieces(floats ? shown_picture(&header) : held);
    }
    return py::bytes(reinterpret_cast<const char*>(png.data()), png.size());
}

// The export's picture of a step's vote table ("votes-kkkk.png"), as PNG
// bytes (its pixels; the bytes are the explorer's own): votes int32
// (angles, 800) as the step gives it, threshold the vote_threshold it was
// worked with.
py::bytes votes_png(const py::object& value, const py::object& above)
{
    constexpr const char* expected = "an int32 array of 1 to 180 rows by 800, a step's vote table";
    const int threshold = line_settings_given("votes_png", "vote_threshold", above).vote_threshold;
    const py::array votes = numpy_array(value, "votes_png", "votes", expected);
    require_dtype(votes, py::dtype::of<std::int32_t>(), "votes_png", "votes", expected);
    if (votes.ndim() != 2 || votes.shape(0) < 1 || votes.shape(0) > most_angles || votes.shape(1) != hough_distances)
        throw py::value_error(std::string("votes_png(): votes must be ") + expected + ", not of shape "
                              + shape_text(votes));
    const auto table = py::array_t<std::int32_t, py::array::c_style>::ensure(votes);
    const std::vector<int> counts(table.data(), table.data() + table.size());
    std::vector<unsigned char> png;
    {
        py::gil_scoped_release released;
        // In pieces side by side, as the windows are: on one thread its
        // 1.3 MB of pixels took longer than the step's other pictures.
        png = png_file_in_pieces(vote_picture(counts, threshold));
    }
    return py::bytes(reinterpret_cast<const char*>(png.data()), png.size());
}

// The pictures viewer-export writes for each step of a viewer, in the
// order its page shows them: the windows in the viewer's order, then the
// line viewer's vote table.
py::list picture_names(const std::string& viewer)
{
    if (viewer != "pelmar" && viewer != "sudrik")
        throw py::value_error("viewer must be 'pelmar' or 'sudrik', not '" + viewer + "'");
    py::list names;
    for (const std::string& name : viewer == "pelmar" ? pelmar_export::picture_names() : sudrik_export::picture_names())
        names.append(name);
    return names;
}

// The steps of a whole run over a video of that many frames.
long steps_in(const std::string& viewer, long frames)
{
    if (viewer == "pelmar")
        return pair_steps_in(frames);
    if (viewer == "sudrik")
        return frames / line_frames_per_step;
    throw py::value_error("viewer must be 'pelmar' or 'sudrik', not '" + viewer + "'");
}

// The batch's move of a finished export into the folder it is for (see
// export/export_move.h). Paths as file-system bytes; the error line as
// bytes too, since it names them.
py::bytes move_finished_export(const std::string& from, const std::string& to, const py::iterable& inputs)
{
    std::vector<std::string> kept;
    for (const py::handle& input : inputs)
        kept.push_back(input.cast<std::string>());
    std::string error;
    {
        py::gil_scoped_release released;
        error = move_export(from, to, kept);
    }
    return py::bytes(error);
}

}  // namespace

PYBIND11_MODULE(_native, m)
{
    m.doc() = "The corner and line viewers' pipelines, for the corner_line_viewers package.";
    m.attr("__version__") = VIEWERS_VERSION;
    m.attr("vote_threshold") = vote_threshold;
    m.attr("harris_threshold") = harris_threshold;
    m.attr("hough_angles") = hough_angles;
    m.attr("hough_distances") = hough_distances;
    m.attr("most_threads") = most_parallel_threads;
    PYBIND11_NUMPY_DTYPE(match_row, step, corner1, corner2, x1, y1, x2, y2, sum1, sum2, colour);
    PYBIND11_NUMPY_DTYPE(line_row, angle, distance, votes);
    bind_steps<pelmar_side>(m, "PelmarSteps", "pelmar_steps", pair_settings_from);
    bind_steps<sudrik_side>(m, "SudrikSteps", "sudrik_steps", line_settings_from);
    py::class_<direct_video>(m, "Video")
        .def(py::init([](const py::object& path) { return std::make_unique<direct_video>(path_bytes(path)); }),
             py::arg("path"))
        .def("sudrik_step", &direct_video::sudrik_step, py::arg("step"))
        .def("pelmar_step", &direct_video::pelmar_step, py::arg("step"))
        .def("frames", &direct_video::frames)
        .def("learn_pelmar_counts", &direct_video::learn_pelmar_counts, py::arg("step"), py::arg("corners1"),
             py::arg("corners2"))
        .def("close", &direct_video::close);
    m.def("settings_table", &settings_table, py::arg("viewer"));
    m.def("check_settings", &check_settings, py::arg("viewer"), py::arg("settings"));
    m.def("hough_votes", &vote_table, py::arg("edges"), py::arg("angles") = hough_angles);
    m.def("paint_lines", &painted_lines, py::arg("frame"), py::arg("votes"),
          py::arg("vote_threshold") = vote_threshold);
    py::class_<export_stop>(m, "ExportStop")
        .def(py::init<>())
        .def("ask", [](export_stop& s, int signal_number) { s.signal_number = signal_number; }, py::arg("signal"));
    m.def("export", &export_one, py::arg("viewer"), py::arg("video"), py::arg("folder"), py::arg("steps") = py::none(),
          py::arg("videos") = false, py::arg("force") = false, py::arg("tables_only") = false,
          py::arg("settings") = py::dict(), py::arg("progress") = py::none(), py::arg("memory") = py::none(),
          py::arg("stop") = static_cast<export_stop*>(nullptr));
    m.def("process_memory", &process_memory_budget);
    m.def("bound_memory_arenas", &bound_memory_arenas, py::arg("arenas"));
    m.def("thumbnail_png", &thumbnail_png, py::arg("image"), py::arg("width"));
    m.def("window_png", &window_png, py::arg("image"));
    m.def("votes_png", &votes_png, py::arg("votes"), py::arg("vote_threshold") = vote_threshold);
    m.def("picture_names", &picture_names, py::arg("viewer"));
    m.def("steps_in", &steps_in, py::arg("viewer"), py::arg("frames"));
    m.def("move_export", &move_finished_export, py::arg("source"), py::arg("folder"), py::arg("inputs"));
    m.def("set_threads", &set_threads, py::arg("threads"));
    m.def("threads", [] { return cv::getNumThreads(); });
}
