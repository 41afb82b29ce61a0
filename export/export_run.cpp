#include "export/export_run.h"

#include <algorithm>
#include <cstdio>
#include <vector>


#include "common/work_ahead.h"
#include "export/background_writes.h"
#include "export/output_files.h"
#include "export/pictures.h"
#include "export/png_file.h"
#include "export/progress.h"
#include "export/video_files.h"
#include "export/viewer_exports.h"

namespace {

constexpr const char* program_name = "viewer-export";
// Pictures encoded at once, and waiting to be: enough to keep every
// processor busy, few enough to bound the copies they hold.
constexpr int pictures_in_flight_per_thread = 2;

void say(progress_line& progress, const std::string& line)
{
    progress.clear();
    std::fprintf(stderr, "%s\n", line.c_str());
}

// A line of the pipeline's, which names its viewer, as the export's own.
std::string as_ours(const std::string& line, const std::string& viewer)
{
    const std::string prefix = viewer + ": ";
    return line.rfind(prefix, 0) == 0 ? program_name + (": " + line.substr(prefix.size())) : line;
}

std::string encoded_to(const std::string& path, const named_picture& named)
{
    const std::vector<unsigned char> bytes = png_file(named.render ? named.render() : named.picture);
    return write_whole_file(path, bytes.data(), bytes.size());
}

long steps_to_come(const export_options& o, long expected)
{
    if (o.steps == 0)
        return expected;
    return expected > 0 ? std::min(expected, o.steps) : o.steps;
}

// Runs one viewer's export; each step's pictures and video frames are written
// on other threads while the next step is worked. A step is read only while
// it is lent: between next() and release().
template <class step_type, class viewer_type>
int drive(const export_options& o, viewer_type& viewer)
{
    constexpr int buffers = 2;  // the next step is worked while this one's pictures are copied out
    work_ahead<step_type, buffers> ahead([&viewer](step_type& step) { return viewer.work(step); });
    progress_line progress(o.progress, steps_to_come(o, viewer.expected_steps()));
    const step_type* step = &ahead.next();
    if (!viewer.shown(*step) && !viewer.error_line(*step).empty()) {
        say(progress, as_ours(viewer.error_line(*step), o.viewer));
        return 1;
    }
    if (const std::string error = make_output_folder(o.folder); !error.empty()) {
        say(progress, error);
        return 1;
    }
    viewer.open_tables(o.folder);
    std::unique_ptr<video_files> videos;
    if (o.videos)
        videos = std::make_unique<video_files>(o.folder, viewer_type::window_names(), viewer.steps_per_second());
    background_writes writes(pictures_in_flight_per_thread * std::max(1, cv::getNumThreads()));
    long done = 0;
    std::string error, ended_by;
    for (;;) {
        if (!viewer.shown(*step)) {
            ended_by = viewer.error_line(*step);
            break;
        }
        ++done;
        named_pictures pictures = viewer.pictures(*step);
        viewer.add_rows(done, *step);
        ahead.release();
        for (size_t p = 0; p < pictures.size(); ++p) {
            if (videos && p < viewer_type::window_names().size())
                videos->add(static_cast<int>(p), pictures[p].picture);
            const std::string path = o.folder + "/" + step_file_name(pictures[p].name, done);
            writes.start([path, picture = std::move(pictures[p])] { return encoded_to(path, picture); });
        }
        if (error = writes.error(); !error.empty())
            break;
        progress.step_done(done);
        if (o.steps > 0 && done == o.steps)
            break;
        step = &ahead.next();
    }
    for (const std::string& e : {writes.finish(), viewer.finish_tables(), videos ? videos->finish() : ""})
        if (error.empty())
            error = e;
    if (!error.empty()) {
        say(progress, error);
        return 1;
    }
    if (!ended_by.empty())
        say(progress, as_ours(ended_by, o.viewer));
    progress.finish(std::to_string(done) + (done == 1 ? " step" : " steps") + " of " + o.video + " into " + o.folder,
                    done);
    return 0;
}

}  // namespace

int run_export(const export_options& o)
{
    if (const std::string error = check_output_folder(o.folder, o.force); !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (o.viewer == "pelmar") {
        pelmar_export viewer(o.video);
        return drive<pair_step>(o, viewer);
    }
    sudrik_export viewer(o.video);
    return drive<frame_step>(o, viewer);
}
