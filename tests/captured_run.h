#pragma once

// Runs a viewer's whole loop on a file through the window double, with the
// given keys scripted, and keeps what it printed and returned.

#include <string>
#include <vector>

struct captured_run {
    int status;
    std::string out;
    std::string err;
};

captured_run run_captured(int (*viewer)(const char* video_path), const std::string& path,
                          const std::vector<int>& keys = {});
