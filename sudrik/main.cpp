/*
 * Hands the program's name, video file and run function to viewer_main, whose result becomes the
 * exit code.
 */
#include "common/viewer_main.h"
#include "sudrik/line_loop.h"

int main() { return viewer_main(sudrik_program, sudrik_video_file, run_sudrik); }
