// The export's page for the explorer's live page: the description of a run
// at any settings, as the export's run.js holds it, and the page's own
// files, as the export writes them. Both come from the export's own code,
// so that the two pages say and draw the same.

#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "common/settings.h"
#include "export/report_page.h"
#include "export/viewer_exports.h"
#include "viewers/viewer_dispatch.h"

namespace py = pybind11;

namespace {

// The settings of a dict (name to value), each value read as the
// export's command line reads NAME=VALUE, from its JSON text; ValueError
// with the table's line for a name or a value it does not take.
template <class S>
S settings_of(const std::vector<setting<S>>& table, const py::dict& given)
{
    const py::object json_text = py::module_::import("json").attr("dumps");
    S s;
    for (const auto& [name, value] : given) {
        const std::string text = py::str(json_text(value));
        if (const setting_result result = set_setting_text(table, s, std::string(py::str(name)), text); !result)
            throw py::value_error(result.error);
    }
    if (const std::string problem = settings_problem(table, s); !problem.empty())
        throw py::value_error(problem);
    return s;
}

// What run.js holds of a run of `viewer` on `video` at `settings`, without the
// steps and their figures (a run not worked yet), as Python values; with
// `measures`, the run's measures named and plotted, as --measures has them;
// with the (width, height) of its frames, where given, what the page says of
// the lines a frame that size has and the settings do not count.
py::object description_of(const std::string& viewer, const py::dict& settings, const std::string& video,
                          bool pictures, bool measures, const py::object& frame_value)
{
    cv::Size frame;
    if (!frame_value.is_none()) {
        const auto [width, height] = frame_value.cast<std::pair<int, int>>();
        if (width < 1 || height < 1)
            throw py::value_error("page_description(): frame must be (width, height), each at least 1");
        frame = {width, height};
    }
    const page_description description = with_viewer(viewer, [&](auto named) {
        using Viewer = typename decltype(named)::type;
        return viewer_export<Viewer>::page(video, pictures, settings_of(Viewer::setting_table(), settings),
                                           measures, frame);
    });
    return py::module_::import("json").attr("loads")(run_description_json(description));
}

// The page's files by name, as bytes: what an export folder gets beside its run.
py::dict page_file_bytes()
{
    py::dict files;
    for (const auto& [name, text] : page_files())
        files[py::str(name)] = py::bytes(text);
    return files;
}

}  // namespace

void bind_page(py::module_& m)
{
    m.def("page_description", &description_of, py::arg("viewer"), py::arg("settings") = py::dict(),
          py::arg("video") = "", py::arg("pictures") = true, py::arg("measures") = false, py::arg("frame") = py::none(),
          "The export page's description of a run (run.js's object without steps and figures) as a dict.");
    m.def("page_files", &page_file_bytes, "The export page's files, name to bytes, index.html last.");
}
