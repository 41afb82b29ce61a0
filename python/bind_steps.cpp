// The iterators over a viewer's steps (pelmar_steps, sudrik_steps), over
// the part without Python that runs them (python/shared_steps.h).

#include <memory>
#include <string>

#include "common/run_end.h"
#include "python/bindings.h"
#include "python/convert.h"
#include "python/python_settings.h"
#include "python/shared_steps.h"
#include "python/step_dicts.h"
#include "viewers/viewer_dispatch.h"

namespace {

// The iterators' steps have their measures; the line viewer's give its
// vote table too.
struct pair_steps : corner_viewer {
    static pair_pipeline* open(const char* video, const pair_settings& settings, long start = 1)
    {
        return corner_viewer::open(video, settings, start, package_steps_measured);
    }
};

struct line_steps : line_viewer {
    static line_pipeline* open(const char* video, const line_settings& settings, long start = 1)
    {
        line_pipeline* p = line_viewer::open(video, settings, start, package_steps_measured);
        keep_vote_table(p, true);
        return p;
    }
};

// A viewer's steps as a Python iterator. Every call on the pipeline is made
// without the GIL: one that waits for its turn behind another thread's call
// must not hold what that call needs to finish.
template <class side>
class steps_iterator {
public:
    steps_iterator(const char* function, std::string video, long most, const typename side::settings_type& settings,
                   long start = 1)
        : function_(function), video_(std::move(video)), settings_(settings)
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
            taken = steps_->next([&](const typename side::step_type& s, long k) {
                py::gil_scoped_acquire held;
                step = step_dict(k, s, settings_);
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
    typename side::settings_type settings_;  // what its steps are worked with
    std::unique_ptr<shared_steps<side>> steps_;
};

// The viewer's iterator class and the function that makes one, side giving
// its pipeline as the iterators run it.
template <class Viewer, class side = Viewer>
void bind_steps_of(py::module_& m)
{
    const char* function_name = steps_function<Viewer>();
    py::class_<steps_iterator<side>>(m, steps_class<Viewer>())
        .def("__iter__", [](steps_iterator<side>& it) -> steps_iterator<side>& { return it; })
        .def("__next__", &steps_iterator<side>::next)
        .def("close", &steps_iterator<side>::close);
    m.def(
        function_name,
        [function_name](const py::object& video, const py::object& steps, const py::object& start,
                        const py::dict& settings) {
            const typename Viewer::settings_type chosen = settings_from<Viewer>(settings, function_name);
            return std::make_unique<steps_iterator<side>>(function_name, path_bytes(video), steps_bound(steps),
                                                          chosen, first_step(start));
        },
        py::arg("video"), py::arg("steps") = py::none(), py::arg("start") = 1, py::arg("settings") = py::dict());
}

}  // namespace

void bind_steps(py::module_& m)
{
    bind_steps_of<corner_viewer, pair_steps>(m);
    bind_steps_of<line_viewer, line_steps>(m);
}
