#include "common/display.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <xcb/xcb.h>

namespace {

constexpr const char* default_platform = "xcb";  // Qt 5's own default on Linux
constexpr const char* default_wayland_display = "wayland-0";
// A display that has not answered in this time is taken as one that never
// will: a stopped X server, a dead ssh -X forward, a compositor that hangs.
// A display that works answers in milliseconds, over ssh in well under this.
constexpr int answer_timeout_ms = 4000;

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// The platforms Qt 5 will try, in order, as QGuiApplication chooses them:
// QT_QPA_PLATFORM (a list separated by semicolons, each name without its
// options) wins; without it, X, unless the session says it is Wayland and
// the desktop is not GNOME, which Qt keeps on X.
std::vector<std::string> qt_platforms()
{
    std::vector<std::string> platforms;
    const std::string listed = variable("QT_QPA_PLATFORM");
    for (size_t at = 0; at < listed.size();) {
        const size_t end = std::min(listed.find(';', at), listed.size());
        const std::string entry = listed.substr(at, end - at);
        if (!entry.empty())
            platforms.push_back(entry.substr(0, entry.find(':')));
        at = end + 1;
    }
    if (!platforms.empty())
        return platforms;
    const std::string session = variable("XDG_SESSION_TYPE");
    const bool gnome = lower(variable("XDG_CURRENT_DESKTOP")).find("gnome") != std::string::npos
                       || lower(variable("XDG_SESSION_DESKTOP")).find("gnome") != std::string::npos;
    return {session == "wayland" && !gnome ? "wayland" : default_platform};
}

enum class answer { yes, refused, silent };

long elapsed_ms(const timespec& start)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// X: libxcb's own connection (its parsing of DISPLAY, its sockets, its
// authorisation), made in a child process, because it waits without limit
// for a server that accepted the connection but never replies. The child
// says by its exit status whether the server let it in.
answer x_display_answers(const std::string& display)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return answer::refused;
    const pid_t child = fork();
    if (child < 0) {
        close(ends[0]);
        close(ends[1]);
        return answer::refused;
    }
    if (child == 0) {
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        _exit(xcb_connection_has_error(connection) == 0 ? 0 : 1);
    }
    close(ends[1]);
    // The pipe's write end closes when the child ends, however it ends.
    pollfd ended = {ends[0], POLLIN, 0};
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    int ready = 0;
    for (long left = answer_timeout_ms; left > 0; left = answer_timeout_ms - elapsed_ms(start)) {
        ready = poll(&ended, 1, static_cast<int>(left));
        if (ready >= 0 || errno != EINTR)
            break;
    }
    close(ends[0]);
    if (ready <= 0)
        kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (ready <= 0)
        return answer::silent;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer::yes : answer::refused;
}

// Wayland: the compositor's socket, and one round trip on it (a sync
// request on the display object, whose callback the compositor must send).
answer wayland_display_answers(const std::string& display)
{
    const std::string path = display[0] == '/' ? display : variable("XDG_RUNTIME_DIR") + "/" + display;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path[0] != '/' || path.size() >= sizeof address.sun_path)
        return answer::refused;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return answer::refused;
    if (connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(sock);
        return answer::refused;
    }
    constexpr std::uint32_t display_object = 1, sync_opcode = 0, callback_object = 2;
    constexpr std::uint32_t message_bytes = 12;
    const std::uint32_t sync[] = {display_object, message_bytes << 16 | sync_opcode, callback_object};
    answer result = answer::refused;
    if (send(sock, sync, sizeof sync, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof sync)) {
        pollfd reply = {sock, POLLIN, 0};
        const int ready = poll(&reply, 1, answer_timeout_ms);
        char byte;
        if (ready == 0)
            result = answer::silent;
        else if (ready > 0 && recv(sock, &byte, 1, MSG_DONTWAIT) == 1)
            result = answer::yes;
    }
    close(sock);
    return result;
}

std::string advice(const std::string& command, bool sentence = false)
{
    return std::string(sentence ? "Run" : "run") + " it in a desktop session, or headless as: xvfb-run -a "
           + command;
}

std::string silence()
{
    return " does not answer: it took the connection but sent nothing back in "
           + std::to_string(answer_timeout_ms / 1000) + " s. ";
}

// What stops Qt on X, or nothing; COMMAND runs the program headless.
std::string x_problem(const char* program, const std::string& command, const std::string& platform)
{
    const std::string display = variable("DISPLAY");
    const std::string wayland = variable("WAYLAND_DISPLAY");
    if (display.empty()) {
        if (!variable("QT_QPA_PLATFORM").empty())
            return std::string(program) + ": no display: QT_QPA_PLATFORM is " + platform
                   + " and DISPLAY is not set; " + advice(command);
        if (!wayland.empty())
            return std::string(program) + ": no X display: DISPLAY is not set, and Qt uses X unless told otherwise; "
                   + "for the Wayland display " + wayland + " set QT_QPA_PLATFORM=wayland, or " + advice(command);
        return std::string(program) + ": no display; " + advice(command);
    }
    switch (x_display_answers(display)) {
    case answer::yes:
        return "";
    case answer::silent:
        return std::string(program) + ": display " + display + silence() + advice(command, true);
    case answer::refused:
        break;
    }
    return std::string(program) + ": cannot open display " + display + "; nothing answers there. " + advice(command, true);
}

// What stops Qt on Wayland, or nothing; COMMAND runs the program headless.
std::string wayland_problem(const char* program, const std::string& command)
{
    std::string display = variable("WAYLAND_DISPLAY");
    if (display.empty())
        display = default_wayland_display;
    switch (wayland_display_answers(display)) {
    case answer::yes:
        return "";
    case answer::silent:
        return std::string(program) + ": Wayland display " + display + silence() + advice(command, true);
    case answer::refused:
        break;
    }
    return std::string(program) + ": cannot open Wayland display " + display + "; nothing answers there. "
           + advice(command, true);
}

}  // namespace

std::string display_problem(const char* program, const std::string& headless_command)
{
    const std::string command = headless_command.empty() ? program : headless_command;
    // Qt tries the platforms in turn and aborts when none starts; a display
    // that never answers hangs it on the spot.
    std::string first_problem;
    for (const std::string& platform : qt_platforms()) {
        std::string problem;
        if (platform == "xcb")
            problem = x_problem(program, command, platform);
        else if (platform.rfind("wayland", 0) == 0)
            problem = wayland_problem(program, command);
        if (problem.empty())
            return "";
        if (problem.find(" does not answer") != std::string::npos)
            return problem;
        if (first_problem.empty())
            first_problem = problem;
    }
    return first_problem;
}
