#pragma once

// The names of the files an export writes into its folder, of either viewer
// and any run: what --force may clear of an earlier run. A name of no export
// (a user's notes, a hidden file of their own) is never among them.

#include <string>

// The table of a measured run's steps' measures (--measures), a row a step.
constexpr const char* measures_file = "measures.csv";

// A picture, table (measures.csv too), video, page file or settings.json of
// an export of either viewer.
bool is_export_file(const std::string& name);

// Whether `name` is a hidden name an export writes one of its files under
// while the file is not whole (the names earlier versions wrote,
// ".<window>.partial.mp4", included).
bool is_export_partial(const std::string& name);

// Whether `name` is the file of the picture `picture` at a step from 1 to
// `steps` ("<picture>-<kkkk>.png").
bool is_step_picture(const std::string& name, const std::string& picture, long steps);
// The same for a step from `first` to `last`.
bool is_step_picture_in(const std::string& name, const std::string& picture, long first, long last);
