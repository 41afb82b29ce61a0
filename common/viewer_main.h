#pragma once

// A viewer's main: with a display, run(video_file) works the viewer's video
// and its status is the program's; without one, one line says why. A failure
// the video does not explain (memory ran out, a library gave up) is one line
// naming program_name and video_file instead of an abort.
int viewer_main(const char* program_name, const char* video_file, int (*run)(const char* video_path));
