#include "export/export_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/page_command.h"
#include "common/memory_budget.h"
#include "common/run_end.h"
#include "common/video_reader.h"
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

// The line of a run whose first step is past the last of the video's steps.
std::string past_the_end(const export_options& o, long steps)
{
    return said(o.video + " has " + steps_in_words(steps) + past_the_end_words(o.from));
}

// The video's steps where a run's first step is known to be past its last
// before anything is worked, else -1. A container's count of frames that
// reaches the step is taken at its word (a video that turns out shorter
// says so at its first step); else the frames its packets' timestamps
// number, the file read once without decoding.
template <class Viewer>
long steps_short_of_first(const export_options& o)
{
    if (o.from <= 1)
        return -1;
    video_reader* video = open_video(o.video.c_str());
    const long counted = video_frame_count(video);
    close_video(video);
    if (counted > 0 && o.from <= Viewer::steps_in(counted))
        return -1;
    const long frames = indexed_frame_count(o.video.c_str());
    return frames >= 0 && o.from > Viewer::steps_in(frames) ? Viewer::steps_in(frames) : -1;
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

// The most bytes one of the pictures holds while it is encoded: a picture
// drawn only when it is encoded, what it holds until then and the picture
// it draws.
size_t working_bytes(const named_pictures& pictures)
{
    size_t most = 0;
    for (const named_picture& named : pictures) {
        const size_t picture = named.render ? named.drawn_bytes : named.picture.total() * named.picture.elemSize();
        most = std::max(most, named.held_bytes + picture_working_copies * picture);
    }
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
    if (o.measures)
        finals.emplace_back(measures_file);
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
    if (o.measures && name == measures_file)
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
// its settings too. A measured run's measures.csv is one of its tables, its
// rows the last of a step's.
struct run_tables {
    std::vector<std::unique_ptr<text_file>> files;
    std::vector<size_t> rows_of;  // the row of a step that each file takes
    std::unique_ptr<text_file> settings;

    template <class Viewer>
    void open(const export_options& o)
    {
        const std::string& folder = o.folder;
        settings = std::make_unique<text_file>(folder + "/" + settings_file_name);
        settings->write(settings_file_text(Viewer::name, Viewer::setting_table(),
                                           viewer_export<Viewer>::settings_in(o)));
        const auto table = [&](const std::string& file, const std::string& header, size_t row) {
            files.push_back(std::make_unique<text_file>(folder + "/" + file));
            files.back()->write(header);
            rows_of.push_back(row);
        };
        for (size_t t = 0; t < Viewer::tables.size(); ++t)
            table(Viewer::tables[t].file, Viewer::tables[t].header, t);
        if (o.measures)
            table(measures_file, viewer_export<Viewer>::measures_header(), viewer_export<Viewer>::measures_row);
    }
    void add(const std::vector<std::string>& rows)
    {
        for (size_t t = 0; t < files.size(); ++t)
            if (rows_of[t] < rows.size())
                files[t]->write(rows[rows_of[t]]);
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

// What writes a run's files while its steps go on: the threads that flush
// them to the disk, which the page's files go through too until they finish,
// and the threads that encode the pictures, made at the first step's
// pictures with no more threads than the pictures' share keeps busy (each
// keeps the memory of the largest picture it encoded). Done before the
// commits and tables they report to are finished.
struct step_writers {
    explicit step_writers(report_page& page) : page_flushes{page} { page.flush_through(&flushes); }

    file_flushes flushes{flushing_threads};
    struct handed_over {
        report_page& page;
        ~handed_over() { page.flush_through(nullptr); }
    } page_flushes;
    std::unique_ptr<background_writes> pictures;
};

// One viewer's export into the claimed folder, in its stages: start, the
// steps, finish the files, tidy the folder, report. Each step's pictures are
// encoded and written on other threads while the next step is worked. A
// step is read only while it is lent: between the worker's next() and
// release().
template <class Viewer>
class export_run {
public:
    using step_type = typename Viewer::step_type;

    // Opens the pipeline, held to its share of the memory, and starts its
    // worker on the first step.
    export_run(const export_options& o, output_folder& folder)
        : o_(o),
          folder_(folder),
          viewer_(o.video, viewer_export<Viewer>::settings_in(o), o.from, o.measures),
          budget_(o.memory != 0 ? o.memory : process_memory_budget()),
          encoders_per_pixel_(o.videos ? static_cast<double>(windows_) * mp4_encoder_bytes_per_pixel : 0),
          shares_(pipeline_held_to(share_memory(budget_, 0))),
          ahead_([this](step_type& step) { return viewer_.work(step); }),
          report_(o, steps_to_come(o, viewer_.expected_steps()))
    {
        summary().total_names = Viewer::total_names;
    }

    export_summary run()
    {
        if (start()) {
            write_steps();
            finish_files();
            tidy_folder();
            report();
        }
        summary().seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        return summary();
    }

private:
    // The encoders' look-ahead is fixed by the settings that keep the videos'
    // bytes the same everywhere: the other parts take what it leaves, the
    // steps once the first frame's size is known. The pipeline takes its
    // share before its first step.
    memory_shares pipeline_held_to(memory_shares shares)
    {
        viewer_.limit_memory(shares.steps, encoders_per_pixel_);
        if (!o_.pictures && !o_.videos)
            viewer_.leave_out_pictures();
        return shares;
    }

    export_summary& summary() { return report_.summary; }

    std::string cannot_work(long k) const
    {
        return said("cannot work step " + std::to_string(k) + " of " + o_.video + ": "
                    + failure_reason(std::current_exception()));
    }

    // The first step, then the run's files: its tables, its videos where
    // asked, its page. False where the run ends before them: its first step
    // could not be worked, or the video not read at all.
    bool start()
    {
        try {
            step_ = &ahead_.next();
        } catch (...) {
            report_.fail(cannot_work(o_.from));
            return false;
        }
        summary().frames_read = Viewer::frames_read(*step_);
        if (!Viewer::shown(*step_) && Viewer::end(*step_).problem == video_problem::cannot_read) {
            report_.fail(run_end_line(program_name, o_.video, Viewer::end(*step_)));
            return false;
        }
        // The video ends before the first step asked for, which was not known
        // before the run: nothing is written, and a folder the claim made goes.
        if (!Viewer::shown(*step_) && o_.from > 1) {
            if (Viewer::end(*step_).problem != video_problem::none)
                report_.say(summary().note = run_end_line(program_name, o_.video, Viewer::end(*step_)));
            report_.fail(past_the_end(o_, Viewer::steps_in(summary().frames_read)));
            return false;
        }
        tables_.template open<Viewer>(o_);
        if (o_.videos) {
            // The pictures' shares, once the encoders' part is known from the
            // first step's size.
            const named_pictures first = viewer_.pictures(*step_);
            if (!first.empty())
                shares_ = share_memory(budget_, static_cast<size_t>(encoders_per_pixel_ * first.front().picture.total()));
            videos_ = std::make_unique<video_files>(o_.folder, Viewer::windows(), viewer_.steps_per_second(),
                                                    o_.durable, shares_.video_pictures);
        }
        page_description shown = viewer_export<Viewer>::page(o_.video, o_.pictures,
                                                             viewer_export<Viewer>::settings_in(o_), o_.measures,
                                                             first_frame_size());
        shown.first_step = o_.from;
        page_.emplace(o_.folder, shown, o_.durable);
        commits_.emplace([this](const step_record& record) { commit(record); });
        return true;
    }

    // The size of the first step's frames, where it was shown: its first
    // window's picture, which each viewer shows at the frame's size.
    cv::Size first_frame_size() const
    {
        if (!Viewer::shown(*step_))
            return {};
        const IplImage* first = Viewer::views()[0].image(*step_);
        return {first->width, first->height};
    }

    // A whole step into the tables, the page, the videos and the totals.
    void commit(const step_record& record)
    {
        tables_.add(record.rows);
        const std::vector<std::string>& rows = record.rows;
        const size_t measures = viewer_export<Viewer>::measures_row;
        if (const std::string e = page_->add_step(rows[Viewer::steps_table], rows[Viewer::rows_table],
                                                  rows[viewer_export<Viewer>::page_aids_row],
                                                  measures < rows.size() ? rows[measures] : "");
            page_error_.empty())
            page_error_ = e;
        for (size_t w = 0; videos_ && w < record.video_pictures.size(); ++w)
            videos_->add(static_cast<int>(w), record.video_pictures[w]);
        for (size_t t = 0; t < record.totals.size(); ++t)
            summary().totals[t] += record.totals[t];
    }

    // Every step from the first, until the video ends, the steps asked for
    // are written, a signal comes or a file fails; then the writers finish.
    void write_steps()
    {
        writers_.emplace(*page_);
        for (long done = 0;;) {
            if ((stopped_by_ = stop_signal(o_)) != 0)
                break;
            summary().frames_read = Viewer::frames_read(*step_);
            if (!Viewer::shown(*step_)) {
                ended_by_ = Viewer::end(*step_);
                break;
            }
            const long k = o_.from - 1 + ++done;
            if (!write_step(k))
                break;
            report_.progress.step_done(done);
            if (o_.steps_done != nullptr)
                o_.steps_done->store(done);
            if (o_.steps > 0 && done == o_.steps)
                break;
            commits_->wait_below(most_steps_waiting);
            try {
                step_ = &ahead_.next();
            } catch (...) {
                error_ = cannot_work(k + 1);
                break;
            }
        }
        if (const std::string e = writers_->pictures ? writers_->pictures->finish() : ""; error_.empty())
            error_ = e;
        writers_->flushes.finish();
        if (const std::string e = commits_->error(); error_.empty())
            error_ = e;
        // The steps whose files are all whole go into the page while its
        // files still go to the flushing threads: the last steps wait for
        // the last pictures, and each of the line viewer's has a file of its
        // own, which the run's thread would otherwise flush one by one.
        commits_->commit_ready();
    }

    // Step k, lent: its pictures handed to the writers and its record to the
    // commits, the step given back as soon as both are taken out of it.
    // False where the run stops at it, error_ saying why.
    bool write_step(long k)
    {
        try {
            named_pictures pictures = o_.pictures || videos_ ? viewer_.pictures(*step_) : named_pictures();
            step_record record{viewer_.rows(k, *step_), {}, Viewer::totals(*step_)};
            ahead_.release();
            for (size_t w = 0; videos_ && w < windows_ && w < pictures.size(); ++w)
                record.video_pictures.push_back(pictures[w].picture);
            if (!o_.pictures)
                pictures.clear();
            commits_->add(k, std::move(record), static_cast<int>(pictures.size()));
            write_pictures(k, pictures);
            commits_->commit_ready();
        } catch (...) {
            error_ = cannot_work(k);
            return false;
        }
        for (const std::string& e : {writers_->pictures ? writers_->pictures->error() : "", commits_->error(),
                                     tables_.error(), page_error_, videos_ ? videos_->error() : std::string()})
            if (error_.empty())
                error_ = e;
        return error_.empty();
    }

    // Step k's pictures, each encoded and written on the writers' threads.
    void write_pictures(long k, named_pictures& pictures)
    {
        std::unique_ptr<background_writes>& writes = writers_->pictures;
        if (!writes)
            writes = std::make_unique<background_writes>(
                static_cast<int>(pictures_within(shares_.pictures, working_bytes(pictures),
                                                 static_cast<size_t>(picture_threads()))),
                shares_.pictures);
        for (named_picture& named : pictures) {
            const std::string path = o_.folder + "/" + step_file_name(named.name, k);
            const size_t bytes = working_bytes({named});
            const auto done_with = [commits = &*commits_, k](const std::string& e) { commits->file_done(k, e); };
            writes->start(
                bytes,
                [path, named = std::move(named), durable = o_.durable, flushes = &writers_->flushes, done_with] {
                    return encode(path, named, durable, *flushes, done_with);
                },
                [path](const std::string& reason) { return cannot_write(path, reason); },
                [done_with](const std::string& e) {
                    if (!e.empty())
                        done_with(e);
                });
        }
    }

    // The steps whole in every file go into the tables; the tables, the page
    // and the videos are finished and put in place.
    void finish_files()
    {
        // A signal that came while the last files were finished still stops
        // the run: its status says so.
        if (stopped_by_ == 0)
            stopped_by_ = stop_signal(o_);
        summary().steps = commits_->commit_ready();
        tables_error_ = tables_.finish(o_.durable);
        for (const std::string& e : {page_error_, tables_error_, videos_ ? videos_->finish() : std::string()})
            if (error_.empty())
                error_ = e;
        if (const std::string e = page_->finish(); error_.empty())
            error_ = e;
        if (page_->written())
            summary().page = page_path(o_.folder);
        writers_.reset();
    }

    // Once this run's tables are in place, the earlier run's files they do
    // not list go; a run that could not put them in place keeps the earlier
    // run. No hidden file is left.
    void tidy_folder()
    {
        if (o_.force && tables_error_.empty())
            if (const std::string e = folder_.remove_earlier_files(
                    [this](const std::string& name) { return written_by_run<Viewer>(o_, summary().steps, name); },
                    {o_.video});
                error_.empty())
                error_ = e;
        if (o_.durable)
            if (const std::string e = sync_folder(o_.folder); error_.empty())
                error_ = e;
        folder_.remove_partials();
    }

    // The run's last lines: its error, the signal that stopped it, or how
    // many steps it wrote (and how the video ended where it ended early).
    void report()
    {
        if (!error_.empty()) {
            report_.fail(error_);
            return;
        }
        const long written = summary().steps;
        const std::string counted = std::to_string(written) + (written == 1 ? " step" : " steps");
        if (stopped_by_ != 0) {
            report_.fail(said("stopped by " + signal_name(stopped_by_) + ": " + counted + " of " + o_.video
                              + " written into " + o_.folder),
                         stopped_status(stopped_by_));
            return;
        }
        if (ended_by_.problem != video_problem::none) {
            summary().note = run_end_line(program_name, o_.video, ended_by_);
            report_.say(summary().note);
        }
        report_.progress.finish(counted + " of " + o_.video + " into " + o_.folder, written);
    }

    static constexpr int buffers = 2;  // the next step is worked while this one's pictures are copied out

    const export_options& o_;
    output_folder& folder_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    viewer_export<Viewer> viewer_;
    const size_t windows_ = Viewer::windows().size();
    const size_t budget_;
    const double encoders_per_pixel_;
    memory_shares shares_;
    work_ahead<step_type, buffers> ahead_;
    run_report report_;
    const step_type* step_ = nullptr;
    // Made once the first step is worked, in this order and undone in the
    // other: the commits report to the page, the videos and the tables.
    run_tables tables_;
    std::unique_ptr<video_files> videos_;
    std::optional<report_page> page_;
    std::string page_error_;
    std::optional<step_commits> commits_;
    std::optional<step_writers> writers_;  // while the steps and the page are written
    std::string error_;
    std::string tables_error_;
    int stopped_by_ = 0;
    run_end ended_by_;
};

template <class Viewer>
export_summary claim_and_run(const export_options& o)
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
    // A first step past the video's last is refused before the folder is
    // made where that is known; elsewhere the first step worked tells
    // (export_run::start).
    if (const long steps = steps_short_of_first<Viewer>(o); steps >= 0)
        return refuse(past_the_end(o, steps));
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
        return export_run<Viewer>(o, folder).run();
    } catch (...) {
        folder.remove_partials();
        return refuse(said(o.folder + ": " + failure_reason(std::current_exception())));
    }
}

}  // namespace

std::string past_the_end_words(long from, const char* option)
{
    return "; " + std::string(option) + std::to_string(from) + " starts past its end";
}

export_summary export_video(const export_options& o)
{
    return with_viewer(o.viewer, [&o](auto viewer) { return claim_and_run<typename decltype(viewer)::type>(o); });
}

int run_export(const export_options& o) { return export_video(o).status; }
