#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "common/display.h"
#include "common/parallel.h"
#include "sudrik/frame_loop.h"

namespace {

constexpr const char* program_name = "sudrik";
constexpr const char* video_file = "video1.MP4";
constexpr int no_display_status = 1;
// The work failed in a way the video does not explain (memory ran out, a
// library gave up): one line says so instead of an abort.
constexpr int failure_status = 1;

}  // namespace

int main()
{
    const std::string problem = display_problem(program_name);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return no_display_status;
    }
    try {
        start_loop_threads();
        return run_sudrik(video_file);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory while working %s\n", program_name, video_file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: cannot work %s: %s\n", program_name, video_file, e.what());
    }
    return failure_status;
}
