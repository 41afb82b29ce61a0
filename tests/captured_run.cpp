/*
 * Clears the window double before scripting its keys, then runs the viewer with both output
 * streams captured, so the result holds only what was printed during the run, beside its status.
 */
#include "tests/captured_run.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "tests/window_double.h"

captured_run run_captured(int (*viewer)(const char* video_path), const std::string& path,
                          const std::vector<int>& keys)
{
    window_double::reset();
    window_double::script_keys(keys);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = viewer(path.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string out = testing::internal::GetCapturedStdout();
    return {status, out, testing::internal::GetCapturedStderr()};
}
