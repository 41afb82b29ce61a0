#pragma once

// The corner-matching viewer: walks the video at video_path in groups of four
// frames (the first only sizes the work images), marks and matches the
// corners of each pair, shows the windows "videoH", "video1" and "video4" and
// waits for a key after every pair; Esc ends the run. The next pair is worked
// on another thread while a pair is on screen. Returns the exit status.
int run_pelmar(const char* video_path);

// The program's name, which its lines on standard error begin with, and the
// video it opens in the folder it starts in.
constexpr const char* pelmar_program = "pelmar";
constexpr const char* pelmar_video_file = "video9.mov";
