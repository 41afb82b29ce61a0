#include <cstdio>
#include <string>

#include "common/display.h"
#include "sudrik/frame_loop.h"

namespace {

constexpr const char* program_name = "sudrik";
constexpr const char* video_file = "video1.MP4";
constexpr int no_display_status = 1;

}  // namespace

int main()
{
    const std::string problem = display_problem(program_name);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return no_display_status;
    }
    return run_sudrik(video_file);
}
