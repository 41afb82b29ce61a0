#include "export/export_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "common/page_command.h"
#include "common/memory_budget.h"
#include "common/work_ahead.h"
#include "export/background_writes.h"
#include "export/failure_reason.h"
#include "export/export_names.h"
#include "export/file_flushes.h"
#include "export/memory_shares.h"
#include "export/output_files.h"
#include "export/output_folder.h"
#include "export/pictures.h"
#include "export/png_file.h"
#include "export/progress.h"
#include "export/run_settings.h"
#include "export/step_commits.h"
#include "export/video_files.h"
#include "export/viewer_exports.h"
#include "viewers/viewer_dispatch.h"

namespace {

constexpr const char* program_name = "viewer-export";
// A picture being encoded holds its filtered rows and the deflated bytes
// beside itself: each is counted at this many times its own bytes.
constexpr size_t picture_working_copies = 3;
// Steps whose pictures are written but wait for an earlier step's before
// they go into the tables.
constexpr size_t most_steps_waiting = 64;
// Flushes to the disk under way at once: the file system commits them
// together; they wait on the disk, not on a processor.
constexpr int flushing_threads = 4;
// A run asked for with a setting out of its range: as a usage error.
constexpr int bad_settings_status = 2;

std::string said(const std::string& text) { return std::string(program_name) + ": " + text; }

long steps_to_come(const export_options& o, long expected_from_start)
{
    const long expected = expected_from_start > 0 ? std::max(0L, expected_from_start - (o.from - 1)) : 0;
    if (o.steps == 0)
        return expected;
    return expected > 0 ? std::min(expected, o.steps) : o.steps;
}

int stop_signal(const export_options& o) { return o.stop != nullptr ? o.stop->load() : 0; }

std::string signal_name(int s)
{
    const char* abbreviation = sigabbrev_np(s);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(s);
}

// Encodes the picture and writes it at path; done(error) once it is in
// place, or has failed. A durable file is handed to the flushing threads
// once written, so this thread goes on encoding while the disk catches up.
// Returns the error line of a failure before the handing over.
std::string encode(const std::string& path, const named_picture& named, bool durable, file_flushes& flushes,
                   const std::function<void(const std::string&)>& done)
{
    const std::vector<unsigned char> bytes = png_file(named.render ? named.render() : named.picture);
    if (!durable) {
        const std::string error = write_whole_file(path, bytes.data(), bytes.size(), false);
        if (error.empty())
            done(error);
        return error;
    }
    return flushes.write(path, bytes.data(), bytes.size(), done);
}

// The most bytes one of the pictures holds while it is encoded; a picture
// drawn only when it is encoded counts as none.
size_t working_bytes(const named_pictures& pictures)
{
    size_t most = 0;
    for (const named_picture& named : pictures)
        if (!named.render)
            most = std::max(most, picture_working_copies * named.picture.total() * named.picture.elemSize());
    return most;
}

// Whether a run writes a file of this name into its folder, under its final
// name or its partial one.
template <class Viewer>
bool written_by(const export_options& o, const std::string& name)
{
    std::vector<std::string> finals = {settings_file_name};
    for (const viewer_table& t : Viewer::tables)
        finals.emplace_back(t.file);
    if (o.videos)
        for (const std::string& window : Viewer::windows())
            finals.push_back(window + ".mp4");
    for (const std::string& f : finals)
        if (name == f || name == partial_name(f))
            return true;
    if (is_page_file(name) || (name.size() > 1 && name[0] == '.' && is_page_file(name.substr(1, name.rfind(".partial") - 1))))
        return true;
    for (const std::string& picture : Viewer::pictures()) {
        const std::string prefix = picture + "-";
        for (const std::string& candidate : {name, name.size() > 1 ? name.substr(1) : std::string()}) {
            if (candidate.rfind(prefix, 0) != 0)
                continue;
            const long k = std::atol(candidate.c_str() + prefix.size());
            const bool named_so = k >= o.from && (o.steps == 0 || k - o.from < o.steps);
            if (named_so && (candidate == step_file_name(picture, k) || name == partial_name(step_file_name(picture, k))))
                return true;
        }
    }
    return false;
}

// Whether a run that put steps steps in place wrote a file of this name:
// every other file an export names is an earlier run's.
template <class Viewer>
bool written_by_run(const export_options& o, long steps, const std::string& name)
{
    if (name == settings_file_name)
        return true;
    for (const viewer_table& t : Viewer::tables)
        if (name == t.file)
            return true;
    for (const std::string& window : Viewer::windows())
        if (o.videos && name == window + ".mp4")
            return true;
    for (const std::string& picture : Viewer::pictures())
        if (o.pictures && is_step_picture_in(name, picture, o.from, o.from - 1 + steps))
            return true;
    return is_page_file_of_run(name, steps);
}

// The tables of a run, each written under its partial name as the steps are
// committed, and settings.json, which says what they were found with: put in
// place with them, so that a run that keeps an earlier run's tables keeps
// its settings too.
struct run_tables {
    std::vector<std::unique_ptr<text_file>> files;
    std::unique_ptr<text_file> settings;

    template <class Viewer>
    void open(const export_options& o)
    {
        const std::string& folder = o.folder;
        settings = std::make_unique<text_file>(folder + "/" + settings_file_name);
        settings->write(settings_file_text(Viewer::name, Viewer::setting_table(),
                                           viewer_export<Viewer>::settings_in(o)));
        for (const viewer_table& t : Viewer::tables) {
            files.push_back(std::make_unique<text_file>(folder + "/" + t.file));
            files.back()->write(t.header);
        }
    }
    void add(const std::vector<std::string>& rows)
    {
        for (size_t t = 0; t < files.size() && t < rows.size(); ++t)
            files[t]->write(rows[t]);
    }
    std::string error() const
    {
        if (std::string e = settings->error(); !e.empty())
            return e;
        for (const auto& f : files)
            if (std::string e = f->error(); !e.empty())
                return e;
        return "";
    }
    // Every table is finished, so a later one is whole even where an earlier
    // one fails. Returns the first error line.
    std::string finish(bool durable)
    {
        std::string first = settings->finish(durable);
        for (const auto& f : files)
            if (std::string e = f->finish(durable); first.empty())
                first = e;
        return first;
    }
};

// The lines of a run: written on standard error unless quiet, and kept.
struct run_report {
    run_report(const export_options& o, long total) : o(o), progress(o.progress && !o.quiet, total) {}

    int fail(const std::string& line, int status = 1)
    {
        summary.status = status;
        summary.error = line;
        say(line);
        return status;
    }
    void say(const std::string& line)
    {
        if (o.quiet)
            return;
        progress.clear();
        std::fprintf(stderr, "%s\n", line.c_str());
    }

    const export_options& o;
    progress_line progress;
    export_summary summary;
};

// Runs one viewer's export into the claimed folder; each step's pictures are
// encoded and written on other threads while the next step is worked. A step
// is read only while it is lent: between next() and release().
template <class Viewer>
void drive(const export_options& o, output_folder& folder, export_summary& result)
{
    using step_type = typename Viewer::step_type;
    const auto start = std::chrono::steady_clock::now();
    viewer_export<Viewer> viewer(o.video, viewer_export<Viewer>::settings_in(o), o.from);
    const size_t budget = o.memory != 0 ? o.memory : process_memory_budget();
    // The encoders' look-ahead is fixed by the settings that keep the videos'
    // bytes the same everywhere: the other parts take what it leaves, the
    // steps once the first frame's size is known.
    const double encoders_per_pixel =
        o.videos ? static_cast<double>(Viewer::windows().size()) * mp4_encoder_bytes_per_pixel : 0;
    memory_shares shares = share_memory(budget, 0);
    viewer.limit_memory(shares.steps, encoders_per_pixel);
    if (!o.pictures && !o.videos)
        viewer.leave_out_pictures();
    constexpr int buffers = 2;  // the next step is worked while this one's pictures are copied out
    work_ahead<step_type, buffers> ahead([&viewer](step_type& step) { return viewer.work(step); });
    run_report report(o, steps_to_come(o, viewer.expected_steps()));
    export_summary& summary = report.summary;
    summary.total_names = Viewer::total_names;
    const auto finish = [&] {
        summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result = summary;
    };
    const auto cannot_work = [&](long k) {
        return said("cannot work step " + std::to_string(k) + " of " + o.video + ": "
                    + failure_reason(std::current_exception()));
    };

    const step_type* step = nullptr;
    try {
        step = &ahead.next();
    } catch (...) {
        report.fail(cannot_work(o.from));
        return finish();
    }
    summary.frames_read = Viewer::frames_read(*step);
    if (!Viewer::shown(*step) && Viewer::end(*step).problem == video_problem::cannot_read) {
        report.fail(run_end_line(program_name, o.video, Viewer::end(*step)));
        return finish();
    }

    run_tables tables;
    tables.template open<Viewer>(o);
    std::unique_ptr<video_files> videos;
    if (o.videos) {
        // The pictures' shares, once the encoders' part is known from the
        // first step's size.
        const named_pictures first = viewer.pictures(*step);
        if (!first.empty())
            shares = share_memory(budget, static_cast<size_t>(encoders_per_pixel * first.front().picture.total()));
        videos = std::make_unique<video_files>(o.folder, Viewer::windows(), viewer.steps_per_second(),
                                               o.durable, shares.video_pictures);
    }
    page_description shown = viewer_export<Viewer>::page(o.video, o.pictures, viewer_export<Viewer>::settings_in(o));
    shown.first_step = o.from;
    report_page page(o.folder, shown, o.durable);
    std::string page_error;
    step_commits commits([&](const step_record& record) {
        tables.add(record.rows);
        if (const std::string e = page.add_step(record.rows[Viewer::steps_table],
                                                record.rows[Viewer::rows_table],
                                                record.rows[viewer_export<Viewer>::page_aids_row]);
            page_error.empty())
            page_error = e;
        for (size_t w = 0; videos && w < record.video_pictures.size(); ++w)
            videos->add(static_cast<int>(w), record.video_pictures[w]);
        for (size_t t = 0; t < record.totals.size(); ++t)
            summary.totals[t] += record.totals[t];
    });
    const size_t windows = Viewer::windows().size();
    std::string error;
    int stopped_by = 0;
    run_end ended_by;
    {
        // Declared inside, so that their threads are done before the commits
        // and tables they report to are finished.
        file_flushes flushes(flushing_threads);
        // The page's files go to the flushing threads too, until they finish.
        struct handed_over {
            report_page& page;
            ~handed_over() { page.flush_through(nullptr); }
        } page_flushes{page};
        page.flush_through(&flushes);
        // Made at the first step's pictures, with no more threads than the
        // pictures' share keeps busy: each thread keeps the memory of the
        // largest picture it encoded.
        std::unique_ptr<background_writes> writes;
        for (long done = 0;;) {
            if ((stopped_by = stop_signal(o)) != 0)
                break;
            summary.frames_read = Viewer::frames_read(*step);
            if (!Viewer::shown(*step)) {
                ended_by = Viewer::end(*step);
                break;
            }
            const long k = o.from - 1 + ++done;
            try {
                named_pictures pictures = o.pictures || videos ? viewer.pictures(*step) : named_pictures();
                step_record record{viewer.rows(k, *step), {}, Viewer::totals(*step)};
                ahead.release();
                for (size_t w = 0; videos && w < windows && w < pictures.size(); ++w)
                    record.video_pictures.push_back(pictures[w].picture);
                if (!o.pictures)
                    pictures.clear();
                commits.add(k, std::move(record), static_cast<int>(pictures.size()));
                if (!writes)
                    writes = std::make_unique<background_writes>(
                        static_cast<int>(pictures_within(shares.pictures, working_bytes(pictures),
                                                         static_cast<size_t>(picture_threads()))),
                        shares.pictures);
                for (named_picture& named : pictures) {
                    const std::string path = o.folder + "/" + step_file_name(named.name, k);
                    const size_t bytes = working_bytes({named});
                    const auto done_with = [&commits, k](const std::string& e) { commits.file_done(k, e); };
                    writes->start(
                        bytes,
                        [path, named = std::move(named), &o, &flushes, done_with] {
                            return encode(path, named, o.durable, flushes, done_with);
                        },
                        [path](const std::string& reason) { return cannot_write(path, reason); },
                        [done_with](const std::string& e) {
                            if (!e.empty())
                                done_with(e);
                        });
                }
                commits.commit_ready();
            } catch (...) {
                error = cannot_work(k);
                break;
            }
            for (const std::string& e : {writes ? writes->error() : "", commits.error(), tables.error(), page_error,
                                         videos ? videos->error() : std::string()})
                if (error.empty())
                    error = e;
            if (!error.empty())
                break;
            report.progress.step_done(done);
            if (o.steps_done != nullptr)
                o.steps_done->store(done);
            if (o.steps > 0 && done == o.steps)
                break;
            commits.wait_below(most_steps_waiting);
            try {
                step = &ahead.next();
            } catch (...) {
                error = cannot_work(k + 1);
                break;
            }
        }
        if (const std::string e = writes ? writes->finish() : ""; error.empty())
            error = e;
        flushes.finish();
        if (const std::string e = commits.error(); error.empty())
            error = e;
    }
    // A signal that came while the last files were finished still stops the
    // run: its status says so.
    if (stopped_by == 0)
        stopped_by = stop_signal(o);
    summary.steps = commits.commit_ready();
    const std::string tables_error = tables.finish(o.durable);
    for (const std::string& e : {page_error, tables_error, videos ? videos->finish() : std::string()})
        if (error.empty())
            error = e;
    if (const std::string e = page.finish(); error.empty())
        error = e;
    if (page.written())
        summary.page = page_path(o.folder);
    // Once this run's tables are in place, the earlier run's files they do
    // not list go; a run that could not put them in place keeps the earlier run.
    if (o.force && tables_error.empty())
        if (const std::string e = folder.remove_earlier_files(
                [&o, &summary](const std::string& name) { return written_by_run<Viewer>(o, summary.steps, name); },
                {o.video});
            error.empty())
            error = e;
    if (o.durable)
        if (const std::string e = sync_folder(o.folder); error.empty())
            error = e;
    folder.remove_partials();

    if (!error.empty()) {
        report.fail(error);
        return finish();
    }
    const long written = summary.steps;
    const std::string counted = std::to_string(written) + (written == 1 ? " step" : " steps");
    if (stopped_by != 0) {
        report.fail(said("stopped by " + signal_name(stopped_by) + ": " + counted + " of " + o.video + " written into "
                         + o.folder),
                    stopped_status(stopped_by));
        return finish();
    }
    if (ended_by.problem != video_problem::none) {
        summary.note = run_end_line(program_name, o.video, ended_by);
        report.say(summary.note);
    }
    report.progress.finish(counted + " of " + o.video + " into " + o.folder, written);
    finish();
}

template <class Viewer>
export_summary claim_and_drive(const export_options& o)
{
    export_summary summary;
    summary.total_names = Viewer::total_names;
    const auto refuse = [&](const std::string& line) {
        summary.status = 1;
        summary.error = line;
        if (!o.quiet)
            std::fprintf(stderr, "%s\n", line.c_str());
        return summary;
    };
    // A setting out of its range is refused before the folder is made or
    // looked at, with the line and status a command line's usage error has.
    if (const std::string problem = settings_problem(Viewer::setting_table(), viewer_export<Viewer>::settings_in(o));
        !problem.empty()) {
        refuse(said(problem));
        summary.status = bad_settings_status;
        return summary;
    }
    output_folder folder;
    try {
        std::string refusal = folder.claim(o.folder);
        if (refusal.empty())
            refusal = folder.check_contents(o.force);
        if (refusal.empty())
            refusal = folder.check_not_written(o.video, [&o](const std::string& name) {
                return written_by<Viewer>(o, name);
            });
        if (!refusal.empty())
            return refuse(refusal);
        drive<Viewer>(o, folder, summary);
        return summary;
    } catch (...) {
        folder.remove_partials();
        return refuse(said(o.folder + ": " + failure_reason(std::current_exception())));
    }
}

}  // namespace

export_summary export_video(const export_options& o)
{
    return with_viewer(o.viewer, [&o](auto viewer) { return claim_and_drive<typename decltype(viewer)::type>(o); });
}

int run_export(const export_options& o) { return export_video(o).status; }
