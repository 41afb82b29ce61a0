#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/display.h"
#include "tests/test_video.h"

namespace {

const char* const variables[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"};

// Sets the display variables for one case and puts them back afterwards.
class DisplayProblem : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : variables) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved_)
            value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// An X display number nothing serves.
std::string dead_x_display()
{
    for (int n = 77;; ++n)
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            return ":" + std::to_string(n);
}

// A listening socket where a Wayland compositor would have one.
struct listening_socket {
    explicit listening_socket(const std::string& path)
    {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        listen(fd, 1);
    }
    ~listening_socket() { close(fd); }
    int fd;
};

TEST_F(DisplayProblem, WithoutAnyDisplayItSaysSoAndHowToRunHeadless)
{
    const std::string problem = display_problem("pelmar");
    EXPECT_NE(problem.find("pelmar: no display"), std::string::npos) << problem;
    EXPECT_NE(problem.find("xvfb-run -a pelmar"), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << "one line";
}

TEST_F(DisplayProblem, AnXDisplayThatDoesNotAnswerIsNamed)
{
    const std::string display = dead_x_display();
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_NE(display_problem("sudrik").find("sudrik: cannot open display " + display + ";"), std::string::npos);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    EXPECT_NE(display_problem("sudrik").find("cannot open display " + display), std::string::npos);
}

TEST_F(DisplayProblem, QtToldToUseXWithoutADisplayIsRefused)
{
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    const std::string problem = display_problem("pelmar");
    EXPECT_NE(problem.find("QT_QPA_PLATFORM is xcb and DISPLAY is not set"), std::string::npos) << problem;
}

TEST_F(DisplayProblem, AWaylandSocketIsTriedWhereQtWouldUseWayland)
{
    temp_folder runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
    for (const char* platform : {"wayland", "wayland-egl", static_cast<const char*>(nullptr)}) {
        if (platform != nullptr)
            setenv("QT_QPA_PLATFORM", platform, 1);
        else
            unsetenv("QT_QPA_PLATFORM");
        setenv("WAYLAND_DISPLAY", "wayland-7", 1);
        const std::string context = platform ? platform : "(unset)";
        EXPECT_NE(display_problem("pelmar").find("cannot open Wayland display wayland-7;"), std::string::npos)
            << context;
        const listening_socket compositor(runtime.file("wayland-7"));
        EXPECT_EQ(display_problem("pelmar"), "") << context;
        std::filesystem::remove(runtime.file("wayland-7"));
    }
}

TEST_F(DisplayProblem, PlatformsWithoutADisplayNeedNone)
{
    setenv("DISPLAY", dead_x_display().c_str(), 1);
    for (const char* platform : {"offscreen", "minimal", "offscreen:enable_glx"}) {
        setenv("QT_QPA_PLATFORM", platform, 1);
        EXPECT_EQ(display_problem("pelmar"), "") << platform;
    }
}

}  // namespace
