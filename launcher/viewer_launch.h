#pragma once

// Starting a viewer on any video: each viewer opens one fixed name in the
// folder it is started from (video9.mov, video1.MP4), so the launcher gives
// it a private temporary folder holding a link of that name to the video,
// starts it there, passes its output, errors and exit status through, and
// removes the folder afterwards, also when Ctrl-C, SIGTERM or SIGHUP end the
// run.

#include <string>

// The name the viewer opens in the folder it is started from, or null for
// a name that is no viewer's.
const char* fixed_video_name(const std::string& viewer);

// Why the file at `path` cannot be given to a viewer (it does not exist, is a
// folder, a pipe or a device, or gives no frame), as the one line to write, or
// nothing. A missing file is named in viewer-export's words.
std::string video_problem_of(const std::string& path);

// The commands that show the viewer's steps without a display, for the video
// as given: "to look without a display: viewer-export pelmar clip.mp4
// clip-pelmar && xdg-open clip-pelmar/index.html", each path one shell word.
std::string look_without_display(const std::string& viewer, const std::string& video_path);

// Runs the viewer program (a path) on the video at `video_path` through a
// temporary folder, and returns the exit status to end with: the viewer's, or
// 128 plus the signal that ended it. Errors of the launcher itself are written
// in one line and give status 1.
int launch_viewer(const std::string& program, const std::string& viewer, const std::string& video_path);
