#pragma once

// The export: a viewer's own pipeline run over a video as if every key were
// "next", writing what each window shows at each step as a picture, what was
// found as tables, and, where asked, one video per window. No window is
// opened and no display is needed.

#include <atomic>
#include <string>

struct export_options {
    std::string viewer;  // "pelmar" or "sudrik"
    std::string video;
    std::string folder;
    long steps = 0;      // the most steps written; 0: to the end of the video
    bool videos = false;
    bool force = false;  // write into a folder that holds files already
    bool progress = false;  // the progress line on standard error
    bool durable = true;    // every file flushed to the disk before its rename
    // Where a signal that stops the run is noted (its number; 0 while none
    // came), or null. The run stops at the next step and keeps what is whole.
    const std::atomic<int>* stop = nullptr;
};

// The exit status of a run stopped by signal s: 128 + s, as a shell says.
constexpr int stopped_status(int signal_number) { return 128 + signal_number; }

// Runs the export. Returns the exit status: 0 when everything was written, 1
// when something could not be read or written, which one line on standard
// error says, stopped_status(s) when stopped by signal s. Whatever ends the
// run, every file under a final name is whole, the tables end at the last
// step whose every file is, and no hidden file is left.
int run_export(const export_options& options);
