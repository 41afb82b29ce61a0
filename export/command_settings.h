#pragma once

// The settings viewer-export's command line gives: a --settings file (a flat
// JSON object of names and values, or the settings.json an export wrote),
// then each --set NAME=VALUE in order, later ones winning; and the help
// text that lists every setting of both viewers from their tables.

#include <string>
#include <vector>

#include "export/export_run.h"

// Reads `file` (where not empty), then each of `assignments` ("NAME=VALUE"),
// into the settings of the viewer `o.viewer` in `o`. Returns the one line that
// says what is wrong (a line about the file names the file), or nothing. A
// setting of the other viewer is an unknown name.
std::string read_command_line_settings(const std::string& file, const std::vector<std::string>& assignments,
                                       export_options& o);

// Every setting of both viewers with its default, range and meaning, for
// --help (and so the manual page).
std::string settings_help();
