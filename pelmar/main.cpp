/*
 * Hands run_pelmar, the program name and video9.mov to viewer_main, returning its result.
 */
#include "common/viewer_main.h"
#include "pelmar/pair_loop.h"

namespace {

constexpr const char* program_name = "pelmar";
constexpr const char* video_file = "video9.mov";

}  // namespace

int main() { return viewer_main(program_name, video_file, run_pelmar); }
