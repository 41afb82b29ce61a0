#include "launcher/viewer_launch.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/page_command.h"
#include "common/run_end.h"
#include "common/video_reader.h"
#include "viewers/viewer_dispatch.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr const char* program_name = "viewer-open";
constexpr const char* folder_pattern = "viewer-open-XXXXXX";
constexpr int failure_status = 1;
// The export folder suggested for a video whose name has no stem (".mp4").
constexpr const char* fallback_folder_stem = "video";

// The viewer started, for the signal handler to pass a signal on to.
volatile sig_atomic_t child = 0;
volatile sig_atomic_t stopped_by = 0;

extern "C" void pass_on(int signal_number)
{
    stopped_by = signal_number;
    if (child > 0)
        kill(static_cast<pid_t>(child), signal_number);
}

// Ctrl-C, SIGTERM and SIGHUP go on to the viewer, and the launcher stays to
// clean up after it.
void pass_signals_on()
{
    struct sigaction action {};
    action.sa_handler = pass_on;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &action, nullptr);
}

void say(const std::string& line) { std::fprintf(stderr, "%s: %s\n", program_name, line.c_str()); }

std::string temporary_root()
{
    const char* root = std::getenv("TMPDIR");
    return root != nullptr && root[0] != '\0' ? root : "/tmp";
}

}  // namespace

const char* fixed_video_name(const std::string& viewer)
{
    if (!is_viewer_name(viewer))
        return nullptr;
    return with_viewer(viewer, [](auto known) { return decltype(known)::type::video_file; });
}

std::string video_problem_of(const std::string& path)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return errno == ENOENT ? "cannot read " + path : "cannot read " + path + ": " + std::strerror(errno);
    if (S_ISDIR(status.st_mode))
        return path + " is a folder, not a video";
    if (access(path.c_str(), R_OK) != 0)
        return "cannot read " + path + ": " + std::strerror(errno);
    // The reader opens no pipe or device (reading one here would take what
    // the viewer was to read, or wait for ever) and says which it is.
    video_reader* video = open_video(path.c_str());
    const bool readable = decode_video_frame(video);
    const char* not_a_file = video_not_a_file(video);
    close_video(video);
    if (not_a_file != nullptr)
        return "cannot read " + path + ": " + not_a_file_reason(not_a_file);
    return readable ? "" : "cannot read " + path + " as a video: not one frame of it decodes";
}

std::string look_without_display(const std::string& viewer, const std::string& video_path)
{
    std::string stem = fs::path(video_path).stem().string();
    if (stem.empty())
        stem = fallback_folder_stem;
    const std::string folder = stem + "-" + viewer;
    // Names that start with a dash go after --, as viewer-export takes them.
    const char* dashes = video_path[0] == '-' || folder[0] == '-' ? " --" : "";
    return std::string("to look without a display: viewer-export ") + viewer + dashes + " " + shell_word(video_path)
           + " " + shell_word(folder) + " && " + open_page_command(folder);
}

int launch_viewer(const std::string& program, const std::string& viewer, const std::string& video_path)
{
    std::error_code error;
    const fs::path video = fs::absolute(video_path, error);
    if (error) {
        say("cannot find " + video_path + ": " + error.message());
        return failure_status;
    }
    std::string pattern = (fs::path(temporary_root()) / folder_pattern).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        say("cannot make a temporary folder in " + temporary_root() + ": " + std::strerror(errno));
        return failure_status;
    }
    const fs::path folder = pattern;
    const fs::path link = folder / fixed_video_name(viewer);
    int status = failure_status;
    if (symlink(video.c_str(), link.c_str()) != 0) {
        say("cannot make " + link.string() + ": " + std::strerror(errno));
    } else {
        pass_signals_on();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            say("cannot start " + program + ": " + std::strerror(spawned));
        } else {
            child = pid;
            // A signal that came before the viewer was known to the handler.
            if (stopped_by != 0)
                kill(pid, stopped_by);
            int waited = 0;
            while (waitpid(pid, &waited, 0) < 0 && errno == EINTR) {
            }
            child = 0;
            status = WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + WTERMSIG(waited);
        }
    }
    fs::remove(link, error);
    fs::remove(folder, error);
    return status;
}
