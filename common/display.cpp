#include "common/display.h"

#include <cstdio>
#include <cstdlib>

namespace {

bool is_set(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

}  // namespace

bool display_available()
{
    return is_set("DISPLAY") || is_set("WAYLAND_DISPLAY") || is_set("QT_QPA_PLATFORM");
}

void report_no_display(const char* program)
{
    std::fprintf(stderr,
                 "%s: no display; run it in a desktop session, or headless as: xvfb-run -a %s\n",
                 program, program);
}
