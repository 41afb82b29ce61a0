#pragma once

// A finished export moved from a folder of its own into the folder it is
// for, as an export with --force into that folder would leave it: each file
// renamed over the earlier run's file of its name, then the earlier run's
// other files removed. The user's other files stay, and no input is
// written over or removed. The folder is claimed as an export claims it
// while the files move. For the batch, whose tasks export into hidden
// folders so that a task run twice never leaves a half-made folder.

#include <string>
#include <vector>

// Moves every file of the folder `from` into the folder `to` (made where
// missing) and removes `from`, then empty. `inputs`: the videos that must
// stay, wherever they are. Returns the error line, or nothing.
std::string move_export(const std::string& from, const std::string& to, const std::vector<std::string>& inputs);
