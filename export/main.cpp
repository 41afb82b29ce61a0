// viewer-export: a viewer's pictures and findings for any video, without a
// display.
//
//   viewer-export pelmar|sudrik VIDEO OUTDIR [--steps N] [--video] [--force]

#include <cstdio>
#include <iostream>
#include <string>

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "export/export_run.h"

namespace {

constexpr int usage_status = 2;
constexpr const char* usage_line = "usage: viewer-export pelmar|sudrik VIDEO OUTDIR [--steps N] [--video] [--force]";

constexpr const char* description =
    "Runs a viewer's own work on VIDEO as if every key were \"next\", opens no window, and writes into OUTDIR:\n"
    "  <window>-<kkkk>.png  what each window shows at step k (from 1, four digits or more):\n"
    "                       pelmar: videoH, video1, video4; sudrik: video, video1\n"
    "  votes-<kkkk>.png     sudrik: the vote table, angle down (4 rows a degree), distance\n"
    "                       across, log scale, cells above 100 votes (the lines drawn) in red\n"
    "  pelmar: corners.csv, matches.csv, steps.csv; sudrik: lines.csv, steps.csv\n"
    "Frames are counted from 1 (for pelmar the sizing frame is frame 1).";

}  // namespace

int main(int argc, char** argv)
{
    export_options options;
    CLI::App app(description, "viewer-export");
    app.add_option("viewer", options.viewer, "pelmar (corners) or sudrik (lines)")
        ->required()
        ->check(CLI::IsMember({"pelmar", "sudrik"}));
    app.add_option("VIDEO", options.video, "the video, any container and codec FFmpeg reads")->required();
    app.add_option("OUTDIR", options.folder, "the folder written into; made where missing")->required();
    app.add_option("--steps", options.steps, "write at most N steps (default: to the end of the video)")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    app.add_flag("--video", options.videos,
                 "also write one video per window, OUTDIR/<window>.mp4 (H.264, else MPEG-4 part 2); "
                 "a picture of odd width or height is padded with one black column or row, as the codec needs");
    app.add_flag("--force", options.force, "write into OUTDIR even if it holds files already");
    app.set_version_flag("--version", std::string("viewer-export ") + VIEWERS_VERSION);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0)
            return app.exit(e);
        std::cerr << "viewer-export: " << e.what() << "\n" << usage_line << "\n";
        return usage_status;
    }
    options.progress = isatty(STDERR_FILENO) != 0;
    return run_export(options);
}
