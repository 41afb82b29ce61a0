#pragma once

#include <string>

// Whether the programs' windows can be opened, found out before any is:
// without a display, or with one that does not answer, Qt aborts the process
// on the first window. Where Qt would use X (QT_QPA_PLATFORM unset or xcb)
// the display named by DISPLAY is connected to; where it would use Wayland,
// its socket. Other platforms (offscreen, minimal, ...) need no display.
// Returns the one line to write on standard error, or nothing when windows
// can be opened.
std::string display_problem(const char* program);
