/*
 * Turns what keeps a viewer from running into one line on standard error and a nonzero status. The
 * display is checked first, so without one neither the loop threads nor run is started.
 */
#include "common/viewer_main.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "common/display.h"
#include "common/parallel.h"

namespace {

constexpr int no_display_status = 1;
constexpr int failure_status = 1;

}  // namespace

int viewer_main(const char* program_name, const char* video_file, int (*run)(const char* video_path))
{
    const std::string problem = display_problem(program_name);
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return no_display_status;
    }
    try {
        start_loop_threads();
        return run(video_file);
    } catch (const std::bad_alloc&) {
        // std::bad_alloc is itself a std::exception, so its handler has to stand first.
        std::fprintf(stderr, "%s: out of memory while working %s\n", program_name, video_file);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: cannot work %s: %s\n", program_name, video_file, e.what());
    }
    return failure_status;
}
