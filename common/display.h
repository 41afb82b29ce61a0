#pragma once

#include <string>

// Whether the programs' windows can be opened, found out before any is:
// without a display, or with one that does not answer, Qt aborts the process
// on the first window, and with one that accepts a connection but never
// replies it waits for ever. The platforms Qt would choose are worked out as
// Qt works them out (QT_QPA_PLATFORM, else X unless the session is Wayland
// outside GNOME), and for X the display named by DISPLAY, for Wayland the
// compositor's socket, is asked to answer within a few seconds. Other
// platforms (offscreen, minimal, ...) need no display. Returns the one line
// to write on standard error, or nothing when windows can be opened. The
// line names PROGRAM and says how to run it headless, as
// `xvfb-run -a HEADLESS_COMMAND`: PROGRAM itself where it is empty, for a
// program started in the folder it works in; a script that starts it
// elsewhere names the command that would start it from where the line is
// read.
std::string display_problem(const char* program, const std::string& headless_command = "");
