#pragma once

// The export: a viewer's own pipeline run over a video as if every key were
// "next", writing what each window shows at each step as a picture, what was
// found as tables, and, where asked, one video per window. No window is
// opened and no display is needed.

#include <array>
#include <atomic>
#include <string>
#include <type_traits>

#include "pelmar/pair_settings.h"
#include "sudrik/line_settings.h"

struct export_options {
    std::string viewer;  // a viewer's name (viewers/viewer_dispatch.h)
    std::string video;
    std::string folder;
    long steps = 0;      // the most steps written; 0: to the end of the video
    long from = 1;       // the first step written, numbered as in the whole run
    bool videos = false;
    bool force = false;  // write into a folder that holds files already
    bool progress = false;  // the progress line on standard error
    bool durable = true;    // every file flushed to the disk before its rename
    bool pictures = true;   // false: the tables (and videos where asked) only, no PNG
    bool measures = false;  // each step's measures too: measures.csv, and the page's plots of them
    bool quiet = false;     // no line on standard error: the summary holds them
    // The bytes the run may use, split over what it keeps in flight (see
    // export/memory_shares.h); 0: what the process may use.
    size_t memory = 0;
    // The viewer's settings (only the run's viewer's are read); the folder's
    // settings.json and page record them.
    pair_settings pelmar_settings;
    line_settings sudrik_settings;
    // Where a signal that stops the run is noted (its number; 0 while none
    // came), or null. The run stops at the next step and keeps what is whole.
    const std::atomic<int>* stop = nullptr;
    // Where the steps worked so far are counted as the run goes, for a caller
    // that shows its progress, or null.
    std::atomic<long>* steps_done = nullptr;
};

// Of the options' settings, those of the viewer whose settings are S:
// pelmar_settings or sudrik_settings, const where o is.
template <class S, class Options>
auto& viewer_settings(Options& o)
{
    static_assert(std::is_same_v<S, pair_settings> || std::is_same_v<S, line_settings>, "a viewer's settings");
    if constexpr (std::is_same_v<S, pair_settings>)
        return o.pelmar_settings;
    else
        return o.sudrik_settings;
}

// The exit status of a run stopped by signal s: 128 + s, as a shell says.
constexpr int stopped_status(int signal_number) { return 128 + signal_number; }

// What a run did.
struct export_summary {
    int status = 0;        // as run_export returns it
    std::string error;     // the line that says why the status is not 0, or nothing
    std::string note;      // a line about the video where it ended early but well, or nothing
    long steps = 0;        // steps written: the tables' steps
    long frames_read = 0;  // frames taken from the video
    double seconds = 0;
    std::string page;      // OUTDIR/index.html where this run put it in place, or nothing
    // The viewer's totals over the steps written, under total_names: pelmar
    // the corners of both frames and the matched pairs, sudrik the edge
    // pixels and the lines.
    std::array<long, 2> totals{};
    std::array<const char*, 2> total_names{};
};

// Runs the export. Returns the exit status: 0 when everything was written, 1
// when something could not be read or written, or the first step asked is
// past the video's last (nothing written), which one line on standard
// error says, 2 for a setting out of its range (the folder is not touched),
// stopped_status(s) when stopped by signal s. Whatever ends the
// run, every file under a final name is whole, the tables end at the last
// step whose every file is, and no hidden file is left.
int run_export(const export_options& options);

// How the line of a run whose first step (--from K) is past the video's
// last ends, after "viewer-export: CLIP has N steps": "; --from K starts
// past its end", the step named by option ("start=" in other words). The
// run then writes nothing, status 1.
std::string past_the_end_words(long from, const char* option = "--from ");

// The same run, and what it did. Its lines go to standard error too, unless
// options.quiet.
export_summary export_video(const export_options& options);
