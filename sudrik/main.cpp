#include "common/viewer_main.h"
#include "sudrik/line_loop.h"

namespace {

constexpr const char* program_name = "sudrik";
constexpr const char* video_file = "video1.MP4";

}  // namespace

int main() { return viewer_main(program_name, video_file, run_sudrik); }
