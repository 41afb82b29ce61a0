#include "common/display.h"
#include "pelmar/pair_loop.h"

namespace {

constexpr const char* program_name = "pelmar";
constexpr const char* video_file = "video9.mov";
constexpr int no_display_status = 1;

}  // namespace

int main()
{
    if (!display_available()) {
        report_no_display(program_name);
        return no_display_status;
    }
    return run_pelmar(video_file);
}
