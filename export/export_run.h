#pragma once

// The export: a viewer's own pipeline run over a video as if every key were
// "next", writing what each window shows at each step as a picture, what was
// found as tables, and, where asked, one video per window. No window is
// opened and no display is needed.

#include <string>

struct export_options {
    std::string viewer;  // "pelmar" or "sudrik"
    std::string video;
    std::string folder;
    long steps = 0;      // the most steps written; 0: to the end of the video
    bool videos = false;
    bool force = false;  // write into a folder that holds files already
    bool progress = false;  // the progress line on standard error
};

// Runs the export. Returns the exit status: 0 when everything was written, 1
// when something could not be read or written, which one line on standard
// error says.
int run_export(const export_options& options);
