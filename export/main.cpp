// viewer-export: a viewer's pictures and findings for any video, without a
// display.
//
//   viewer-export pelmar|sudrik VIDEO OUTDIR [--from K] [--steps N] [--video] [--tables-only] [--measures]
//                 [--force] [--settings FILE.json] [--set NAME=VALUE]... [--memory SIZE]

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "common/page_command.h"
#include "common/memory_budget.h"
#include "common/parallel.h"
#include "export/command_settings.h"
#include "export/export_run.h"
#include "export/failure_reason.h"
#include "export/pictures.h"
#include "viewers/viewer_dispatch.h"

namespace {

constexpr int usage_status = 2;
constexpr const char* usage_line =
    "usage: viewer-export pelmar|sudrik VIDEO OUTDIR [--from K] [--steps N] [--video] [--tables-only] [--measures] "
    "[--force] [--settings FILE.json] [--set NAME=VALUE]... [--memory SIZE]";
constexpr const char* steps_message = "--steps takes a whole number of at least 1";
constexpr const char* from_message = "--from takes a whole number of at least 1";
constexpr const char* memory_message = "--memory takes a size such as 800M, 1.5G or 2GiB";
constexpr const char* dash_hint =
    "a VIDEO or OUTDIR that starts with a dash goes after --, as in: viewer-export sudrik -- -clip.mp4 -out";

// What --help says, from the viewers' own names and values.
std::string description()
{
    const auto names = [](const std::vector<std::string>& list) {
        std::string joined;
        for (const std::string& n : list)
            joined += (joined.empty() ? "" : ", ") + n;
        return joined;
    };
    // "pelmar: ...; sudrik: ...": what said(viewer) names of each viewer.
    const auto of_each = [&names](auto said) {
        std::string text;
        for_each_viewer([&](auto viewer) {
            text += std::string(text.empty() ? "" : "; ") + decltype(viewer)::type::name + ": " + names(said(viewer));
        });
        return text;
    };
    const std::string windows = of_each([](auto viewer) { return decltype(viewer)::type::windows(); });
    const std::string tables = of_each([](auto viewer) {
        std::vector<std::string> files;
        for (const viewer_table& t : decltype(viewer)::type::tables)
            files.emplace_back(t.file);
        return files;
    });
    return "Runs a viewer's own work on VIDEO as if every key asked for the next step, opens no window, and writes into OUTDIR:\n"
           "  <window>-<kkkk>.png  what each window shows at step k (from 1, four digits or more):\n"
           "                       " + windows + "\n"
           "  votes-<kkkk>.png     sudrik: the vote table, angle down (" + std::to_string(vote_picture_rows)
           + " rows a degree, angles rows), distance\n"
           "                       across, log scale, cells above vote_threshold votes (the lines drawn) in red\n"
           "  tables (CSV)         " + tables + "\n"
           "  measures.csv         with --measures: each step's measures (below)\n"
           "  settings.json        the viewer, every setting's value, and the names changed from the defaults\n"
           "  <window>.mp4         with --video: one video per window\n"
           "  index.html           the page, to look back over the run in a browser: each step's pictures, plots\n"
           "                       of steps.csv (and measures.csv), a strip along the timeline coloured by one of\n"
           "                       them, the step's matches or lines (beside it the files it reads)\n"
           "Once the page is written, also when the run fails part-way, the last line on standard error is\n"
           "the command that opens it: xdg-open OUTDIR/index.html.\n"
           "Frames are counted from 1 (for pelmar the sizing frame is frame 1).\n"
           "Every file is written under a hidden name and renamed once whole and on the disk. One export\n"
           "at a time writes into a folder. Ctrl-C (or SIGTERM, SIGHUP) stops at the next step and keeps\n"
           "every step written so far; the status is then 128 plus the signal's number.";
}

// What --help says of --measures: the file, then each viewer's measures,
// each with its kind and definition, from the viewers' homes.
std::string measures_help()
{
    std::string text = "also write measures.csv, each step's measures (a row a step: step, then each measure; "
                       "empty where a measure is empty), and plot them on the page. The measures:";
    for_each_viewer([&](auto viewer) {
        using Viewer = typename decltype(viewer)::type;
        text += std::string("\n") + Viewer::name + ":";
        for (const auto& measure : Viewer::measures())
            text += std::string("\n  ") + measure.name + " (" + measure_kind_name(measure.kind)
                    + "): " + measure.definition;
    });
    return text;
}

// The signal that asked the run to stop, for the run to see between steps.
std::atomic<int> stop_requested{0};

// A handler can interrupt the program anywhere, even inside an allocation, so it does one atomic
// store and must not print, lock or allocate. A second signal that comes before the run looks at
// the flag replaces the first number.
extern "C" void note_stop(int signal_number) { stop_requested.store(signal_number); }

void stop_at_the_next_step_on_signals()
{
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigemptyset(&action.sa_mask);
    // With this flag, interrupted reads and writes are resumed by the kernel where it can, rather
    // than failing with EINTR, so that a stop is seen between steps and not as a failed file.
    action.sa_flags = SA_RESTART;
    // A signal ignored when the run started (nohup, a shell's background
    // job) stays ignored, as the one who started it asked.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        // A null new action makes the call a query: it only fills in the present handling, and the
        // handler is installed by the second call.
        struct sigaction before {};
        if (sigaction(s, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            sigaction(s, &action, nullptr);
    }
    // Past a file size limit a write then fails with EFBIG, which is named
    // like any other failure, instead of the process being killed with its
    // hidden files left behind.
    std::signal(SIGXFSZ, SIG_IGN);
}

// The steps' count: digits only, at least 1; a count too large to hold is
// as good as no bound.
bool parse_steps(const std::string& text, long& steps)
{
    // strtoull alone would be too lenient, since it skips leading blanks, accepts a sign and stops
    // quietly at the first other character, as in 12x. The empty text needs its own test because
    // the search finds nothing wrong in it.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoull sets errno on overflow but does not clear it on success; an ERANGE left from an
    // earlier call would turn a plain 5 into LONG_MAX below.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    // Texts such as 0 and 000 end here. An overflow yields the largest unsigned value, not 0, and
    // goes on to the clamp.
    if (value == 0 && errno == 0)
        return false;
    // Two ways to be too large, with a 64-bit long: 99999999999999999999 does not fit the unsigned
    // type and sets ERANGE, while 9223372036854775808 fits it but is one above LONG_MAX. Both
    // become LONG_MAX.
    steps = errno == ERANGE || value > static_cast<unsigned long long>(LONG_MAX) ? LONG_MAX : static_cast<long>(value);
    return true;
}

// An argument that CLI11 took for an option it does not know.
bool looks_like_an_option(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--")
            return false;
        // The value of an option that takes one may start with a dash.
        if (a == "--set" || a == "--settings" || a == "--memory") {
            ++i;
            continue;
        }
        if (a.size() > 1 && a[0] == '-' && a != "--steps" && a != "--from" && a != "--video" && a != "--force"
            && a != "--help" && a != "-h" && a != "--version" && a != "--tables-only" && a != "--measures"
            && a.rfind("--steps=", 0) != 0
            && a.rfind("--from=", 0) != 0 && a.rfind("--memory=", 0) != 0 && a.rfind("--set=", 0) != 0 && a.rfind("--settings=", 0) != 0)
            return true;
    }
    return false;
}

int usage_error(const std::string& what, bool dash_given)
{
    std::cerr << "viewer-export: " << what << "\n";
    if (dash_given)
        std::cerr << "viewer-export: " << dash_hint << "\n";
    std::cerr << usage_line << "\n";
    return usage_status;
}

}  // namespace

int main(int argc, char** argv)
{
    export_options options;
    std::string steps_text;
    std::string from_text;
    CLI::App app(description(), "viewer-export");
    app.add_option("viewer", options.viewer, viewers_in_words())
        ->required()
        ->check(CLI::IsMember(viewer_names()));
    app.add_option("VIDEO", options.video, "the video, any container and codec FFmpeg reads")->required();
    app.add_option("OUTDIR", options.folder, "the folder written into; made where missing")->required();
    CLI::Option* steps = app.add_option("--steps", steps_text, "write at most N steps (default: to the end of the video)")
                             ->type_name("N");
    CLI::Option* from = app.add_option("--from", from_text,
                                       "start at step K, the steps numbered as in the whole run (default: 1)")
                            ->type_name("K");
    app.add_flag("--video", options.videos,
                 "also write one video per window, OUTDIR/<window>.mp4 (H.264, else MPEG-4 part 2); "
                 "a picture of odd width or height is padded with one black column or row, as the codec needs");
    bool tables_only = false;
    app.add_flag("--tables-only", tables_only,
                 "write the tables and no pictures: the run then costs reading and working the video only");
    app.add_flag("--measures", options.measures, measures_help());
    app.add_flag("--force", options.force,
                 "write into OUTDIR even if it holds files already (and clear what a stopped run left half-written)");
    std::string settings_file;
    std::vector<std::string> assignments;
    app.add_option("--settings", settings_file,
                   "the settings in a JSON file: a flat object of names and values, or an export's settings.json")
        ->type_name("FILE.json");
    app.add_option("--set", assignments, "a setting of the viewer (repeatable; after --settings, the last wins)")
        ->type_name("NAME=VALUE")
        ->take_all()
        ->allow_extra_args(false);
    std::string memory_text;
    CLI::Option* memory =
        app.add_option("--memory", memory_text,
                       "the memory the run may use, as 800M, 1.5G or 2GiB (default: what the process may use: its "
                       "cgroup's limit, its RLIMIT_AS or RLIMIT_DATA, else half the machine's memory); the steps "
                       "worked ahead and the pictures waiting are fewer in less memory, the files the same. A "
                       "budget too small still runs, one step and one picture at a time")
            ->type_name("SIZE");
    app.footer(settings_help());
    app.set_version_flag("--version", std::string("viewer-export ") + VIEWERS_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0)
            return app.exit(e);
        return usage_error(e.what(), looks_like_an_option(argc, argv));
    }
    if (steps->count() > 0 && !parse_steps(steps_text, options.steps))
        return usage_error(steps_message, false);
    if (from->count() > 0 && !parse_steps(from_text, options.from))
        return usage_error(from_message, false);
    if (memory->count() > 0) {
        const std::optional<size_t> bytes = parse_memory_size(memory_text);
        if (!bytes)
            return usage_error(memory_message, false);
        options.memory = *bytes;
    }
    // A setting that cannot be taken is one line: the setting and its range,
    // or the names there are.
    if (const std::string error = read_command_line_settings(settings_file, assignments, options); !error.empty()) {
        std::cerr << "viewer-export: " << error << "\n";
        return usage_status;
    }
    options.pictures = !tables_only;
    options.progress = isatty(STDERR_FILENO) != 0;
    options.stop = &stop_requested;
    stop_at_the_next_step_on_signals();
    try {
        start_loop_threads();
        const export_summary summary = export_video(options);
        // Last, so that it is what a user sees when the run is over.
        if (!summary.page.empty())
            std::fprintf(stderr, "%s\n", open_page_command(options.folder).c_str());
        return summary.status;
    } catch (...) {
        std::fprintf(stderr, "viewer-export: %s: %s\n", options.folder.c_str(),
                     failure_reason(std::current_exception()).c_str());
        return 1;
    }
}
