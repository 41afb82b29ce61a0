#include "common/display.h"

#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <xcb/xcb.h>

namespace {

constexpr const char* default_wayland_display = "wayland-0";

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The platform Qt is told to use, without its options (xcb:option=...).
std::string qt_platform()
{
    const std::string platform = variable("QT_QPA_PLATFORM");
    return platform.substr(0, platform.find(':'));
}

bool x_display_answers(const std::string& display)
{
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

bool wayland_display_answers(const std::string& display)
{
    const std::string path = display[0] == '/' ? display : variable("XDG_RUNTIME_DIR") + "/" + display;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path[0] != '/' || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;
    const bool answers = connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(sock);
    return answers;
}

std::string advice(const char* program, bool sentence = false)
{
    return std::string(sentence ? "Run" : "run") + " it in a desktop session, or headless as: xvfb-run -a "
           + program;
}

std::string x_problem(const char* program, const std::string& display)
{
    if (x_display_answers(display))
        return "";
    return std::string(program) + ": cannot open display " + display + "; nothing answers there. " + advice(program, true);
}

std::string wayland_problem(const char* program, std::string display)
{
    if (display.empty())
        display = default_wayland_display;
    if (wayland_display_answers(display))
        return "";
    return std::string(program) + ": cannot open Wayland display " + display + "; nothing answers there. "
           + advice(program, true);
}

}  // namespace

std::string display_problem(const char* program)
{
    const std::string platform = qt_platform();
    const std::string x_display = variable("DISPLAY");
    const std::string wayland_display = variable("WAYLAND_DISPLAY");
    if (platform.empty()) {
        if (!x_display.empty())
            return x_problem(program, x_display);
        if (!wayland_display.empty())
            return wayland_problem(program, wayland_display);
        return std::string(program) + ": no display; " + advice(program);
    }
    if (platform == "xcb") {
        if (x_display.empty())
            return std::string(program) + ": no display: QT_QPA_PLATFORM is xcb and DISPLAY is not set; "
                   + advice(program);
        return x_problem(program, x_display);
    }
    if (platform.rfind("wayland", 0) == 0)
        return wayland_problem(program, wayland_display);
    return "";
}
