// Each viewer's facts and rules as the module gives them, read from the
// viewer's home (viewers/corner_viewer.h, viewers/line_viewer.h), so that
// the package, the batch and the pages read them rather than restate them.

#include <string>
#include <vector>

#include "python/bindings.h"
#include "viewers/viewer_dispatch.h"

namespace {

py::list text_list(const std::vector<std::string>& texts)
{
    py::list list;
    for (const std::string& text : texts)
        list.append(text);
    return list;
}

// The pictures viewer-export writes for each step of a viewer, in the
// order its page shows them: the windows in the viewer's order, then the
// line viewer's vote table.
py::list picture_names(const std::string& viewer)
{
    return with_viewer(viewer, [](auto named) { return text_list(decltype(named)::type::pictures()); });
}

// The steps of a whole run over a video of that many frames.
long steps_in(const std::string& viewer, long frames)
{
    return with_viewer(viewer, [frames](auto named) { return decltype(named)::type::steps_in(frames); });
}

}  // namespace

void bind_viewers(py::module_& m)
{
    m.def("picture_names", &picture_names, py::arg("viewer"));
    m.def("steps_in", &steps_in, py::arg("viewer"), py::arg("frames"));
}
