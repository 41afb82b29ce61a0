// viewer-open: a viewer on any video, by its own name.
//
//   viewer-open pelmar|sudrik [--] VIDEO

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "common/display.h"
#include "launcher/viewer_launch.h"
#include "viewers/viewer_dispatch.h"

namespace {

constexpr const char* program_name = "viewer-open";
// Kept apart from refusal_status so that a script can tell a command line that didn't parse (2)
// from a video or display that was turned down before any viewer started (1).
constexpr int usage_status = 2;
constexpr int refusal_status = 1;
constexpr const char* usage_line = "usage: viewer-open pelmar|sudrik [--] VIDEO";
constexpr const char* description =
    "Starts the viewer pelmar (corners) or sudrik (lines) on VIDEO, by any path: the viewer is given a\n"
    "private temporary folder holding a link to VIDEO under the name it opens (video9.mov, video1.MP4),\n"
    "its output, errors and exit status are passed through, and the folder is removed afterwards, also\n"
    "on Ctrl-C and SIGTERM. A VIDEO that starts with a dash goes after --.\n"
    "\n"
    "Keys, in the viewer's windows: Esc ends the run; any other key shows the next step (pelmar the\n"
    "next pair, sudrik the next frame).\n"
    "\n"
    "Without a display that answers it says so and how to look anyway: viewer-export writes what the\n"
    "windows would show, and the page it makes opens in a browser.\n"
    "\n"
    "Exit status: the viewer's own (0 when it ran to its end or Esc ended it); 1 when VIDEO does not\n"
    "exist, is a folder, a pipe or a device or gives no frame, or when there is no display; 2 on a\n"
    "usage error; 128 plus the signal's number when a signal ended the viewer.\n";
// The help's last part: help2man makes a section of it, and of each example a
// paragraph of its own.
constexpr const char* footer =
    "Examples:\n"
    "  viewer-open pelmar ~/footage/dashcam.mp4\n"
    "\n"
    "  viewer-open sudrik -- -odd-name.mp4\n"
    "\n"
    "  viewer-export pelmar dashcam.mp4 dashcam-pelmar && xdg-open dashcam-pelmar/index.html\n"
    "      without a display: the same steps as pictures, on the export's page";

// The viewer of that name beside this program, as installed.
std::string viewer_beside_us(const std::string& viewer)
{
    // With an error_code read_symlink reports failure by returning an empty path instead of
    // throwing, and the result is then the bare viewer name, a relative path. The link names the
    // real executable, so /usr/bin/viewer-open gives /usr/bin/pelmar even when started through a
    // symlink in another folder.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / viewer).string();
}

}  // namespace

int main(int argc, char** argv)
{
    std::string viewer, video;
    CLI::App app(description, "viewer-open");
    // Positionals are filled in the order they are added, so the viewer must come before VIDEO.
    // IsMember turns down other names during the parse, so only a listed name is ever joined to a
    // path by viewer_beside_us.
    app.add_option("viewer", viewer, viewers_in_words())
        ->required()
        ->check(CLI::IsMember(viewer_names()));
    app.add_option("VIDEO", video, "the video, any container and codec FFmpeg reads")->required();
    app.footer(footer);
    app.set_version_flag("--version", std::string("viewer-open ") + VIEWERS_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 throws for --help and --version too, with exit code 0; app.exit prints their text
        // and returns that 0. Real errors carry the library's own codes, which usage_status
        // replaces below.
        if (e.get_exit_code() == 0)
            return app.exit(e);
        std::cerr << "viewer-open: " << e.what() << "\n" << usage_line << "\n";
        return usage_status;
    }
    // An empty string means no problem. This comes before the display check, so a bad VIDEO is
    // reported as such even where there is no display.
    if (const std::string problem = video_problem_of(video); !problem.empty()) {
        std::fprintf(stderr, "%s: %s\n", program_name, problem.c_str());
        return refusal_status;
    }
    // Without windows the viewer could only say so; the export shows the
    // same steps without them.
    if (const std::string problem = display_problem(program_name); !problem.empty()) {
        std::fprintf(stderr, "%s\n%s: %s\n", problem.c_str(), program_name, look_without_display(viewer, video).c_str());
        return refusal_status;
    }
    // Reached only with a known viewer name, an accepted video and a display; what launch_viewer
    // returns becomes this program's exit status.
    return launch_viewer(viewer_beside_us(viewer), viewer, video);
}
