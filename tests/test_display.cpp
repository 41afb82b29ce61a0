#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/display.h"

namespace {

const char* const variables[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

struct display_case {
    const char* display;
    const char* wayland;
    const char* platform;
    bool available;
};

const display_case display_cases[] = {
    {nullptr, nullptr, nullptr, false},
    {"", "", "", false},
    {":0", nullptr, nullptr, true},
    {nullptr, "wayland-0", nullptr, true},
    {nullptr, nullptr, "offscreen", true},
};

void set_or_clear(const char* name, const char* value)
{
    if (value == nullptr)
        unsetenv(name);
    else
        setenv(name, value, 1);
}

TEST(DisplayAvailable, FollowsTheDisplayVariables)
{
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* v = std::getenv(variables[i]);
        had[i] = v != nullptr;
        saved[i] = had[i] ? v : "";
    }
    for (const display_case& c : display_cases) {
        set_or_clear("DISPLAY", c.display);
        set_or_clear("WAYLAND_DISPLAY", c.wayland);
        set_or_clear("QT_QPA_PLATFORM", c.platform);
        EXPECT_EQ(display_available(), c.available)
            << "DISPLAY=" << (c.display ? c.display : "(unset)")
            << " WAYLAND_DISPLAY=" << (c.wayland ? c.wayland : "(unset)")
            << " QT_QPA_PLATFORM=" << (c.platform ? c.platform : "(unset)");
    }
    for (int i = 0; i < 3; ++i)
        set_or_clear(variables[i], had[i] ? saved[i].c_str() : nullptr);
}

}  // namespace
