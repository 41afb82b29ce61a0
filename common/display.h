#pragma once

#include <string>

// Whether the programs' windows can be opened, found out before any window is
// opened: without a display, or with one that does not answer, Qt aborts the
// process on the first window, and with a display that accepts a connection
// but never replies, Qt waits for ever. The platforms Qt would choose are
// worked out as Qt works them out (QT_QPA_PLATFORM, else X unless the session
// is Wayland outside GNOME). For X the display named by DISPLAY, and for
// Wayland the compositor's socket, is asked to answer within a few seconds;
// other platforms (offscreen, minimal, ...) need no display.
//
// Returns the one line to write on standard error, or an empty string when
// windows can be opened. The line names `program` and says how to run it
// headless, as `xvfb-run -a COMMAND`. COMMAND is `headless_command`, or
// `program` itself where that is empty (for a program started in the folder it
// works in); a script that starts the program elsewhere passes the command
// that starts it from the folder where the user reads the line.
std::string display_problem(const char* program, const std::string& headless_command = "");
