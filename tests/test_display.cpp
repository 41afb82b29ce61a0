/*
 * Checks the text display_problem returns for a program name: empty when the display Qt would use
 * answers or none is needed, otherwise a refusal with a suggested headless command. Each test
 * begins with the display variables unset, sets those its case needs, calls the function and
 * judges the text and, for silent servers, the time taken. Local sockets stand in for the servers:
 * one kind queues connections and stays silent, the other adds a thread that answers one request.
 * The environment belongs to the whole process, so a loop over cases has to set or unset each
 * variable its rows vary.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/display.h"
#include "tests/test_video.h"

namespace {

// A test that sets a further variable has to add it here, or its value stays behind for the tests
// that follow in the same process.
const char* const variables[] = {"DISPLAY",          "WAYLAND_DISPLAY",     "QT_QPA_PLATFORM",
                                 "XDG_RUNTIME_DIR",  "XDG_SESSION_TYPE",    "XDG_CURRENT_DESKTOP",
                                 "XDG_SESSION_DESKTOP"};

// Sets the display variables for one case and puts them back afterwards.
class DisplayProblem : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : variables) {
            const char* value = std::getenv(name);
            // The value is copied because the pointer from getenv may not survive the change to
            // the environment on the next line. nullopt marks a variable that was unset, which
            // differs from one set to an empty string.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved_)
            value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    // The names point at string literals, which last as long as the program. GoogleTest builds a
    // new fixture object for each test, so the list starts empty.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// An X display number nothing serves, on the file system or in the abstract
// socket namespace where libxcb looks first. Test programs run side by side,
// so each looks from a number of its own.
std::string free_x_display()
{
    // Process 20123, for example, starts at 100 + 123 = 223 and returns ":223" if nothing holds
    // that number; otherwise it tries 224, and so on.
    for (int n = 100 + static_cast<int>(getpid() % 20000);; ++n)
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
            const int probe = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
            // The zero left in sun_path[0] makes the name abstract. Such a name ends where the
            // address length says, not at a null, so the length below counts the family, the
            // leading zero and the name; one byte more would ask for a different name.
            std::memcpy(address.sun_path + 1, name.c_str(), name.size());
            const bool taken = connect(probe, reinterpret_cast<const sockaddr*>(&address),
                                       static_cast<socklen_t>(sizeof(sa_family_t) + 1 + name.size())) == 0;
            // Closed before the result is looked at, so that neither the return nor another round
            // leaves the descriptor open.
            close(probe);
            if (!taken)
                return ":" + std::to_string(n);
        }
}

// A socket that takes connections and never says a word, as a stopped
// server does: the system queues the connection, nobody reads it. At a path,
// or, for an X display, in the abstract namespace.
struct silent_listener {
    explicit silent_listener(const std::string& path, bool abstract = false)
    {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + (abstract ? 1 : 0), path.c_str(), path.size());
        // A path is counted with its ending null, an abstract name with its leading zero instead.
        // "/tmp/.X11-unix/X223" has 19 characters, so on Linux either form gives 2 + 1 + 19 = 22.
        const socklen_t size = static_cast<socklen_t>(sizeof(sa_family_t) + (abstract ? 1 : 0) + path.size()
                                                      + (abstract ? 0 : 1));
        EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), size), 0) << path;
        // Nothing in this type accepts, so the connections of successive cases pile up against the
        // backlog of 4.
        listen(fd, 4);
    }
    // Closing frees an abstract name but leaves a socket's file in place; that path must be
    // removed before it can be bound again.
    ~silent_listener() { close(fd); }
    int fd;
};

// A compositor that answers the first request of each connection.
struct answering_compositor : silent_listener {
    // The base is built first, so the socket is listening before the thread starts, and a client
    // that connects before accept is reached waits in the queue. The thread takes one connection
    // and ends; a second call that needs an answer needs a new object.
    explicit answering_compositor(const std::string& path)
        : silent_listener(path), thread([this] {
              const int client = accept(fd, nullptr, nullptr);
              if (client < 0)
                  return;
              char request[12];
              // MSG_WAITALL waits for all 12 bytes even if they come in pieces. If the client
              // closes sooner, the count is short and no reply is sent.
              if (recv(client, request, sizeof request, MSG_WAITALL) == static_cast<ssize_t>(sizeof request)) {
                  const char done[12] = {2, 0, 0, 0, 0, 0, 12, 0, 1, 0, 0, 0};
                  // Without MSG_NOSIGNAL, a client that has already hung up would end the test
                  // program with SIGPIPE.
                  send(client, done, sizeof done, MSG_NOSIGNAL);
              }
              close(client);
          })
    {
    }
    // Joining here, before the base destructor closes fd, keeps the descriptor valid while the
    // thread uses it. The join lasts as long as accept does, so a test must connect once to each
    // compositor it creates or it hangs.
    ~answering_compositor() { thread.join(); }
    std::thread thread;
};

std::string timed_problem(const char* program, double* seconds)
{
    // The steady clock does not jump when the system time is set, so the limits on the duration
    // hold.
    const auto start = std::chrono::steady_clock::now();
    const std::string problem = display_problem(program);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return problem;
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool ends_with(const std::string& text, const std::string& end)
{
    // The size is compared first because the subtraction is unsigned: with 3 characters of text
    // and 5 of ending it would wrap to a huge position, and compare would throw.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(DisplayProblem, WithoutAnyDisplayItSaysSoAndHowToRunHeadless)
{
    const std::string problem = display_problem("pelmar");
    EXPECT_TRUE(holds(problem, "pelmar: no display; run it")) << problem;
    EXPECT_TRUE(holds(problem, "xvfb-run -a pelmar")) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << "one line";
}

TEST_F(DisplayProblem, AnXDisplayWhereNothingListensIsNamed)
{
    const std::string display = free_x_display();
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_TRUE(holds(display_problem("sudrik"), "sudrik: cannot open display " + display + "; nothing answers"));
    // Naming xcb outright must lead to the same refusal as leaving the choice to Qt's default.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    EXPECT_TRUE(holds(display_problem("sudrik"), "cannot open display " + display));
}

TEST_F(DisplayProblem, DisplaysThatTakeTheConnectionAndNeverAnswerAreGivenUpWithinFiveSeconds)
{
    const std::string display = free_x_display();
    // substr(1) drops the colon, so ":223" becomes the socket name ending in X223.
    const silent_listener x_server("/tmp/.X11-unix/X" + display.substr(1), true);
    temp_folder runtime;
    const silent_listener compositor(runtime.file("wayland-3"));
    // The colon that opens each of the words ties the match to what follows the program name, so
    // "cannot open display :" would not pass for a silent X server.
    struct silent_case {
        const char* platform;  // nullptr: unset
        const char* words;
    } cases[] = {
        {nullptr, ": display :"},
        {"xcb", ": display :"},
        {"wayland", ": Wayland display wayland-3 does not answer"},
    };
    for (const silent_case& c : cases) {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("WAYLAND_DISPLAY", "wayland-3", 1);
        setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
        c.platform ? setenv("QT_QPA_PLATFORM", c.platform, 1) : unsetenv("QT_QPA_PLATFORM");
        double seconds = 0;
        const std::string problem = timed_problem("pelmar", &seconds);
        const std::string context = c.platform ? c.platform : "(unset)";
        EXPECT_TRUE(holds(problem, c.words)) << context << ": " << problem;
        EXPECT_TRUE(holds(problem, "does not answer")) << context << ": " << problem;
        EXPECT_TRUE(holds(problem, "xvfb-run -a pelmar")) << context << ": " << problem;
        // The upper limit alone would also pass if the function gave up at once, so the lower one
        // below goes with it.
        EXPECT_LT(seconds, 5.0) << context;
        EXPECT_GT(seconds, 1.0) << context << ": a display must be given time to answer";
    }
}

TEST_F(DisplayProblem, QtToldToUseXWithoutADisplayIsRefused)
{
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // A Wayland display is named as well, to show that it does not stand in for the X display xcb
    // needs.
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    const std::string problem = display_problem("pelmar");
    EXPECT_TRUE(holds(problem, "QT_QPA_PLATFORM is xcb and DISPLAY is not set")) << problem;
}

// Qt 5 uses X unless told otherwise, even where a Wayland display is there:
// without DISPLAY it would abort.
TEST_F(DisplayProblem, AWaylandDisplayAloneDoesNotServeQtsDefaultOfX)
{
    temp_folder runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
    setenv("WAYLAND_DISPLAY", "wayland-4", 1);
    const answering_compositor compositor(runtime.file("wayland-4"));
    const std::string problem = display_problem("sudrik");
    EXPECT_TRUE(holds(problem, "sudrik: no X display: DISPLAY is not set")) << problem;
    EXPECT_TRUE(holds(problem, "QT_QPA_PLATFORM=wayland")) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << "one line";
    // Let the compositor's thread end.
    setenv("QT_QPA_PLATFORM", "wayland", 1);
    // This call makes the one connection the thread waits for; without it the compositor's
    // destructor would never return. The empty text means the display answered.
    EXPECT_EQ(display_problem("sudrik"), "");
}

// The platform Qt chooses, and so the display asked: QT_QPA_PLATFORM, in its
// order; else a Wayland session outside GNOME; else X.
TEST_F(DisplayProblem, TheDisplayAskedIsTheOneQtWouldUse)
{
    temp_folder runtime;
    // In "wayland;xcb" the first entry decides, and in "ubuntu:GNOME" one part of the desktop list
    // is enough to turn a Wayland session back to X.
    struct platform_case {
        const char* qt_platform;
        const char* session;
        const char* desktop;
        bool wayland_asked;
    } cases[] = {
        {"wayland", nullptr, nullptr, true},      {"wayland-egl", nullptr, nullptr, true},
        {nullptr, "wayland", "KDE", true},        {nullptr, "wayland", "ubuntu:GNOME", false},
        {nullptr, "x11", nullptr, false},         {"wayland;xcb", nullptr, nullptr, true},
        {nullptr, nullptr, nullptr, false},
    };
    for (const platform_case& c : cases) {
        const std::string context = std::string(c.qt_platform ? c.qt_platform : "-") + ", "
                                    + (c.session ? c.session : "-") + ", " + (c.desktop ? c.desktop : "-");
        setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
        setenv("WAYLAND_DISPLAY", "wayland-6", 1);
        // Both displays are named and neither is served, so the refusal itself tells which one was
        // asked.
        setenv("DISPLAY", free_x_display().c_str(), 1);
        c.qt_platform ? setenv("QT_QPA_PLATFORM", c.qt_platform, 1) : unsetenv("QT_QPA_PLATFORM");
        c.session ? setenv("XDG_SESSION_TYPE", c.session, 1) : unsetenv("XDG_SESSION_TYPE");
        c.desktop ? setenv("XDG_CURRENT_DESKTOP", c.desktop, 1) : unsetenv("XDG_CURRENT_DESKTOP");
        // No compositor: where Wayland is asked, it is the one named.
        const std::string refused = display_problem("pelmar");
        EXPECT_EQ(holds(refused, "cannot open Wayland display wayland-6;"), c.wayland_asked) << context << ": " << refused;
        EXPECT_EQ(holds(refused, "cannot open display :"), !c.wayland_asked) << context << ": " << refused;
        if (c.wayland_asked) {
            // The same settings must now be accepted, which shows the refusal came only from the
            // missing compositor.
            const answering_compositor compositor(runtime.file("wayland-6"));
            EXPECT_EQ(display_problem("pelmar"), "") << context;
            // The next Wayland row binds this path again, which would fail if the file were still
            // there, and its first call expects nobody to be listening.
            std::filesystem::remove(runtime.file("wayland-6"));
        }
    }
}

// A script that starts a viewer from elsewhere names the command that
// starts it from where the line is read: every refusal suggests that
// command, and still names the viewer first.
TEST_F(DisplayProblem, TheHeadlessCommandGivenIsTheOneSuggested)
{
    temp_folder runtime;
    const std::string dead_x = free_x_display();
    // The rows hold bare pointers, so dead_x has to outlive them. A nullptr means the variable is
    // unset for that row.
    struct refusal_case {
        const char* label;
        const char* display;
        const char* qt_platform;
        const char* wayland_display;
    } cases[] = {
        {"no display", nullptr, nullptr, nullptr},
        {"dead X display", dead_x.c_str(), nullptr, nullptr},
        {"xcb without DISPLAY", nullptr, "xcb", nullptr},
        {"Wayland alone", nullptr, nullptr, "wayland-7"},
        {"dead Wayland display", nullptr, "wayland", "wayland-7"},
    };
    const std::string command = "'/a b/build/viewer-open' sudrik '/a b/demo/sudrik/video1.MP4'";
    for (const refusal_case& c : cases) {
        c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
        c.qt_platform ? setenv("QT_QPA_PLATFORM", c.qt_platform, 1) : unsetenv("QT_QPA_PLATFORM");
        c.wayland_display ? setenv("WAYLAND_DISPLAY", c.wayland_display, 1) : unsetenv("WAYLAND_DISPLAY");
        setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
        const std::string problem = display_problem("sudrik", command);
        // rfind with position 0 can only match at the very start, so this tests for a prefix.
        EXPECT_EQ(problem.rfind("sudrik: ", 0), 0u) << c.label << ": " << problem;
        EXPECT_TRUE(ends_with(problem, "headless as: xvfb-run -a " + command)) << c.label << ": " << problem;
        // The viewers' own line, which names no command.
        const std::string own = display_problem("sudrik");
        EXPECT_TRUE(ends_with(own, "headless as: xvfb-run -a sudrik")) << c.label << ": " << own;
    }
}

TEST_F(DisplayProblem, PlatformsWithoutADisplayNeedNone)
{
    // The X display is a dead one, so an empty answer shows that it does not count. That holds
    // even for "xcb;offscreen", where a later entry needs no display.
    setenv("DISPLAY", free_x_display().c_str(), 1);
    for (const char* platform : {"offscreen", "minimal", "offscreen:enable_glx", "xcb;offscreen"}) {
        setenv("QT_QPA_PLATFORM", platform, 1);
        EXPECT_EQ(display_problem("pelmar"), "") << platform;
    }
}

}  // namespace
