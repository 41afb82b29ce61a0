#pragma once

// The line-detection viewer: for every frame of the video at video_path, the
// Canny edges are counted into the vote table, every line with more than 100
// votes is painted into the frame, and the frame and its edges are shown in
// the windows "video" and "video1"; a key steps on, Esc ends the run. The next
// frame is worked on another thread while a frame is on screen. Returns the
// exit status.
int run_sudrik(const char* video_path);

// The program's name, which its lines on standard error begin with, and the
// video it opens in the folder it starts in.
constexpr const char* sudrik_program = "sudrik";
constexpr const char* sudrik_video_file = "video1.MP4";
