// Each viewer's facts and rules as the module gives them, read from the
// viewer's home (viewers/corner_viewer.h, viewers/line_viewer.h), so that
// the package, the batch and the pages read them rather than restate them.

#include <stdexcept>
#include <string>
#include <vector>

#include "export/viewer_exports.h"
#include "python/bindings.h"
#include "python/python_settings.h"
#include "viewers/viewer_dispatch.h"

namespace {

py::list text_list(const std::vector<std::string>& texts)
{
    py::list list;
    for (const std::string& text : texts)
        list.append(text);
    return list;
}

// A table's first line as its columns' names.
py::list columns_of(const viewer_table& table)
{
    py::list columns;
    std::string header = table.header;
    header.erase(header.find_last_not_of('\n') + 1);
    for (size_t at = 0;;) {
        const size_t comma = header.find(',', at);
        columns.append(header.substr(at, comma - at));
        if (comma == std::string::npos)
            return columns;
        at = comma + 1;
    }
}

// A bound that depends on another setting, as Python reads it: that
// setting's name, and the bound for each of its values (by the value's
// text); None for a bound of its own.
template <class S>
py::object dependent_high(const std::vector<setting<S>>& table, const setting<S>& entry)
{
    if (entry.high_of == nullptr)
        return py::none();
    const setting<S>* on = entry.high_of_setting != nullptr ? find_setting(table, entry.high_of_setting) : nullptr;
    if (on == nullptr || (on->kind != setting_kind::whole && on->kind != setting_kind::choice))
        throw std::logic_error(std::string(entry.name) + "'s bound names no whole-numbered setting it depends on");
    std::vector<int> values = on->choices;
    if (on->kind == setting_kind::whole)
        for (int v = static_cast<int>(on->low); v <= static_cast<int>(on->high); ++v)
            values.push_back(v);
    py::dict highs;
    S s{};
    for (int v : values) {
        s.*(on->whole) = v;
        highs[py::str(std::to_string(v))] = entry.high_of(s);
    }
    py::dict high;
    high["setting"] = on->name;
    high["highs"] = highs;
    return high;
}

// The plots of the steps' figures the export's page draws: each one's title,
// the columns of the steps' table it draws, and what they count.
template <class Viewer>
py::list plots_of()
{
    py::list plots;
    for (const page_plot& plot : viewer_export<Viewer>::page("", true, {}).plots) {
        py::dict d;
        d["title"] = plot.title;
        py::list series;
        for (const char* column : plot.series)
            series.append(column);
        d["series"] = series;
        d["counts"] = plot.counts;
        plots.append(d);
    }
    return plots;
}

// Its steps' measures: each one's name, kind, which way it is better
// ("higher" or "lower") and definition, in order.
template <class Viewer>
py::list measures_of()
{
    py::list measures;
    for (const auto& measure : Viewer::measures()) {
        py::dict d;
        d["name"] = measure.name;
        d["kind"] = measure_kind_name(measure.kind);
        d["better"] = measure_better_name(measure.better);
        d["definition"] = measure.definition;
        measures.append(d);
    }
    return measures;
}

template <class Viewer>
py::dict facts_of()
{
    py::dict d;
    d["name"] = Viewer::name;
    d["finds"] = Viewer::finds;
    d["video_file"] = Viewer::video_file;
    d["windows"] = text_list(Viewer::windows());
    d["windows_created"] = text_list(Viewer::windows_created());
    d["pictures"] = text_list(Viewer::pictures());
    d["findings_picture"] = Viewer::findings_picture;
    py::list tables;
    for (const viewer_table& t : Viewer::tables) {
        py::dict table;
        table["file"] = t.file;
        table["columns"] = columns_of(t);
        tables.append(table);
    }
    d["tables"] = tables;
    d["steps_table"] = Viewer::tables[Viewer::steps_table].file;
    d["rows_table"] = Viewer::tables[Viewer::rows_table].file;
    py::list totals;
    for (const char* total : Viewer::total_names)
        totals.append(total);
    d["totals"] = totals;
    d["frames_per_step"] = Viewer::frames_per_step;
    d["carries"] = Viewer::carries;
    d["plots"] = plots_of<Viewer>();
    d["measures"] = measures_of<Viewer>();
    py::list settings = settings_rows<Viewer>();
    const auto& table = Viewer::setting_table();
    for (size_t i = 0; i < table.size(); ++i) {
        py::dict row = settings[i].cast<py::dict>();
        row["high_of"] = dependent_high(table, table[i]);
    }
    d["settings"] = settings;
    return d;
}

// Every viewer's facts, by name, in the viewers' order.
py::dict viewers()
{
    py::dict all;
    for_each_viewer([&all](auto viewer) {
        using Viewer = typename decltype(viewer)::type;
        all[Viewer::name] = facts_of<Viewer>();
    });
    return all;
}

// The pictures viewer-export writes for each step of a viewer, in the
// order its page shows them: the windows in the viewer's order, then the
// line viewer's vote table.
py::list picture_names(const std::string& viewer)
{
    return with_viewer(viewer, [](auto named) { return text_list(decltype(named)::type::pictures()); });
}

// The steps of a whole run over a video of `frames` frames.
long steps_in(const std::string& viewer, long frames)
{
    return with_viewer(viewer, [frames](auto named) { return decltype(named)::type::steps_in(frames); });
}

// How a whole run over a video of `frames` frames ends (see run_ending).
std::string run_end_of(const std::string& viewer, long frames)
{
    return with_viewer(viewer, [frames](auto named) {
        return std::string(run_ending_name(decltype(named)::type::ending(frames)));
    });
}

// The count a step carries on, given the count carried into it, `bound` (0:
// none), and what it `found`; the line viewer carries nothing, so for it the
// count is what it found.
int carried_count(const std::string& viewer, int bound, int found)
{
    return with_viewer(viewer, [=](auto named) { return decltype(named)::type::carried_count(bound, found); });
}

}  // namespace

void bind_viewers(py::module_& m)
{
    m.def("viewers", &viewers);
    m.def("picture_names", &picture_names, py::arg("viewer"));
    m.def("steps_in", &steps_in, py::arg("viewer"), py::arg("frames"));
    m.def("run_end", &run_end_of, py::arg("viewer"), py::arg("frames"));
    m.def("carried_count", &carried_count, py::arg("viewer"), py::arg("bound"), py::arg("found"));
}
