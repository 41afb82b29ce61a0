/*
 * Hands run_pelmar to viewer_main, whose result becomes the process's exit status.
 */
#include "common/viewer_main.h"
#include "pelmar/pair_loop.h"

int main() { return viewer_main(pelmar_program, pelmar_video_file, run_pelmar); }
