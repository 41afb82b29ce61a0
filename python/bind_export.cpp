// The export in this process (export), and the batch's move of a finished
// one into place (move_export), what it takes for one done (export_files,
// export_settings_text) and the line it ends with (page_command).

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "common/memory.h"
#include "common/memory_budget.h"
#include "common/page_command.h"
#include "export/export_move.h"
#include "export/export_run.h"
#include "export/pictures.h"
#include "export/report_page.h"
#include "export/run_settings.h"
#include "export/viewer_exports.h"
#include "python/bindings.h"
#include "python/convert.h"
#include "python/python_settings.h"
#include "viewers/viewer_dispatch.h"

namespace {

// A package user calls a function, not the command: its lines name the
// function, and an option by its keyword. The export's lines start with its
// program's name and speak of its options; they are put in these words.
constexpr const char* export_program = "viewer-export: ";
constexpr const char* force_option = "; --force writes into it";  // ends the line of a folder that holds files
constexpr const char* force_keyword = "; force=True writes into it";
constexpr const char* start_keyword = "start=";  // for --from
// How long a wait for the run sleeps before it looks at the steps done again.
constexpr auto progress_look = std::chrono::milliseconds(5);

// Whether line ends with end.
bool ends_with(const std::string& line, const std::string& end)
{
    return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
}

// A line of the export's in the words of export(): the function named,
// force=True for --force, start=K for --from K.
std::string export_words(std::string line, long start)
{
    const std::string program = export_program;
    if (line.compare(0, program.size(), program) == 0)
        line = "export: " + line.substr(program.size());
    // Only at the end: a path in the line may hold anything.
    const std::string past = past_the_end_words(start);
    if (ends_with(line, force_option))
        line.replace(line.size() - std::strlen(force_option), std::string::npos, force_keyword);
    else if (ends_with(line, past))
        line.replace(line.size() - past.size(), std::string::npos, past_the_end_words(start, start_keyword));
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
// `progress`, stops it at the next step, with every finished file whole, as
// SIGINT stops viewer-export. `start`: the first step written, numbered as in
// the whole run, as --from gives it. `progress` (None, or a callable) is
// called here, with the GIL, with the number of steps worked so far, each
// time that number has grown. `stop` (None, or an ExportStop): once a stop is
// asked of it, the run ends at its next step, as viewer-export does on that
// signal, and returns its summary.
py::dict export_one(const std::string& viewer, const py::object& video, const py::object& folder,
                    const py::object& steps, bool videos, bool force, bool tables_only, const py::dict& settings,
                    const py::object& progress, const py::object& memory, export_stop* asked, bool measures,
                    const py::object& start)
{
    if (!progress.is_none() && PyCallable_Check(progress.ptr()) == 0)
        throw py::type_error("export(): progress must be callable or None, not "
                             + std::string(py::str(py::type::handle_of(progress).attr("__name__"))));
    export_options o;
    with_viewer(viewer, [&](auto named) {
        using Viewer = typename decltype(named)::type;
        viewer_settings<typename Viewer::settings_type>(o) = settings_from<Viewer>(settings, "export");
    });
    o.viewer = viewer;
    o.video = path_bytes(video);
    o.folder = path_bytes(folder);
    o.steps = steps_bound(steps);
    o.from = first_step(start);
    o.videos = videos;
    o.force = force;
    o.pictures = !tables_only;
    o.measures = measures;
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
            {
                py::gil_scoped_release released;
                wait_looking_up([&] {
                    std::this_thread::sleep_for(progress_look);
                    return done.load() || steps_done.load() != reported;
                });
            }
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
    d["error"] = file_text(export_words(summary.error, o.from));  // they name the files
    d["note"] = file_text(export_words(summary.note, o.from));
    d["steps"] = summary.steps;
    d["frames_read"] = summary.frames_read;
    d["seconds"] = summary.seconds;
    d["totals"] = totals;
    return d;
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

// The files a whole export writes into its folder, by name: settings.json,
// measures.csv where measured, the tables and the page's own files, then,
// where asked, the pictures of each step from first (steps of them) and
// each window's video. The batch's --resume takes a folder that holds them
// all as done.
py::list export_files(const std::string& viewer, long first, long steps, bool pictures, bool videos, bool measures)
{
    py::list names;
    names.append(settings_file_name);
    if (measures)
        names.append(measures_file);
    with_viewer(viewer, [&](auto named) {
        using Viewer = typename decltype(named)::type;
        for (const viewer_table& t : Viewer::tables)
            names.append(t.file);
        for (const auto& file : page_files())
            names.append(file.first);
        for (long k = first; pictures && k < first + steps; ++k)
            for (const std::string& picture : Viewer::pictures())
                names.append(step_file_name(picture, k));
        for (const std::string& window : Viewer::windows())
            if (videos)
                names.append(window + ".mp4");
    });
    return names;
}

// settings.json's text for an export of viewer with settings (by name, as
// export() takes them).
std::string export_settings_text(const std::string& viewer, const py::dict& settings)
{
    return with_viewer(viewer, [&](auto named) {
        using Viewer = typename decltype(named)::type;
        return settings_file_text(Viewer::name, Viewer::setting_table(), settings_from<Viewer>(settings, "export"));
    });
}

// The command that opens the page of the folder, as viewer-export prints
// it: "xdg-open OUTDIR/index.html". The folder and the line as bytes.
py::bytes page_command(const std::string& folder) { return py::bytes(open_page_command(folder)); }

}  // namespace

void bind_export(py::module_& m)
{
    py::class_<export_stop>(m, "ExportStop")
        .def(py::init<>())
        .def("ask", [](export_stop& s, int signal_number) { s.signal_number = signal_number; }, py::arg("signal"));
    m.def("export", &export_one, py::arg("viewer"), py::arg("video"), py::arg("folder"), py::arg("steps") = py::none(),
          py::arg("videos") = false, py::arg("force") = false, py::arg("tables_only") = false,
          py::arg("settings") = py::dict(), py::arg("progress") = py::none(), py::arg("memory") = py::none(),
          py::arg("stop") = static_cast<export_stop*>(nullptr), py::arg("measures") = false,
          py::arg("start") = 1);
    m.def("process_memory", &process_memory_budget);
    m.def("bound_memory_arenas", &bound_memory_arenas, py::arg("arenas"));
    m.def("move_export", &move_finished_export, py::arg("source"), py::arg("folder"), py::arg("inputs"));
    m.def("export_files", &export_files, py::arg("viewer"), py::arg("first"), py::arg("steps"), py::arg("pictures"),
          py::arg("videos"), py::arg("measures") = false);
    m.def("export_settings_text", &export_settings_text, py::arg("viewer"), py::arg("settings"));
    m.attr("settings_file") = settings_file_name;
    m.def("page_command", [](const py::object& folder) { return page_command(path_bytes(folder)); },
          py::arg("folder"));
}
