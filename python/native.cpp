// The Python package's native half, the module _native: numpy arrays and
// Python values turned into what the pipelines take and back, and calls
// forwarded. All the work is the pipelines' own, the same code the viewers
// and the export run; nothing here computes a result of its own. Each job's
// bindings are a file of their own (python/bindings.h); this file makes the
// module of them.

#include <pybind11/pybind11.h>

#include <opencv2/core.hpp>

#include "common/parallel.h"
#include "pelmar/pair_settings.h"
#include "python/bindings.h"
#include "python/convert.h"
#include "sudrik/hough_acc.h"
#include "sudrik/line_settings.h"

namespace {

// The threads for the process's parallel work: 1 to most_parallel_threads.
void set_threads(const py::object& threads)
{
    const std::string expected = "threads must be a whole number from 1 to " + std::to_string(most_parallel_threads);
    const long value = whole_number(threads, expected.c_str());
    if (value < 1 || value > most_parallel_threads)
        throw py::value_error(expected + "; got " + std::string(py::str(threads)));
    limit_parallel_threads(static_cast<int>(value));
}

// The module's parts, in the order they are bound: a part that binds a
// class comes before one whose functions hand it out. A new part is its
// bind_ function in python/bindings.h, here, and its file among
// python/CMakeLists.txt's native_sources.
using binder = void (*)(py::module_&);
constexpr binder parts[] = {
    bind_step_rows, bind_steps, bind_video, bind_settings, bind_lines, bind_export, bind_pictures, bind_viewers,
    bind_page,
};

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
    for (const binder bind : parts)
        bind(m);
    m.def("set_threads", &set_threads, py::arg("threads"));
    m.def("threads", [] { return cv::getNumThreads(); });
}
