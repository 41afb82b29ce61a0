// The working-ahead loops against the loops as they were: for every video
// length from 1 to 11 frames and Esc at every step, and on every frame of a
// real-looking scene whose width is not a multiple of 4 (under every plan
// of the work), the windows, every image shown, the waits, standard output
// and error and the exit status are the same.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <opencv2/imgproc.hpp>

#include "common/work_plan.h"
#include "pelmar/pair_loop.h"
#include "sudrik/line_loop.h"
#include "tests/captured_run.h"
#include "tests/reference_loops.h"
#include "tests/test_video.h"
#include "tests/window_double.h"
#include "tools/scene.h"

namespace {

struct recorded_run {
    captured_run console;
    std::vector<std::string> events;
    std::vector<window_double::shown_image> shows;
};

recorded_run record(int (*viewer)(const char*), const std::string& path, const std::vector<int>& keys)
{
    recorded_run r{run_captured(viewer, path, keys), window_double::events(), window_double::shows()};
    return r;
}

void expect_same_run(const recorded_run& ahead, const recorded_run& reference, const std::string& context)
{
    EXPECT_EQ(ahead.console.status, reference.console.status) << context;
    EXPECT_EQ(ahead.console.out, reference.console.out) << context;
    EXPECT_EQ(ahead.console.err, reference.console.err) << context;
    EXPECT_EQ(ahead.events, reference.events) << context;
    ASSERT_EQ(ahead.shows.size(), reference.shows.size()) << context;
    for (size_t i = 0; i < ahead.shows.size(); ++i) {
        const cv::Mat& a = ahead.shows[i].image;
        const cv::Mat& b = reference.shows[i].image;
        ASSERT_EQ(a.size(), b.size()) << context << ", show " << i;
        ASSERT_EQ(a.type(), b.type()) << context << ", show " << i;
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0) << context << ", show " << i << " in " << ahead.shows[i].window;
    }
}

int waits_of(const recorded_run& run)
{
    return static_cast<int>(std::count(run.events.begin(), run.events.end(), "wait"));
}

struct viewer_pair {
    const char* name;
    const char* video_name;
    int (*ahead)(const char*);
    int (*reference)(const char*);
};

const viewer_pair viewers[] = {
    {"pelmar", "video9.mov", run_pelmar, reference_pelmar},
    {"sudrik", "video1.MP4", run_sudrik, reference_sudrik},
};

TEST(AheadLoops, EveryLengthAndEveryEscShowAndPrintWhatTheLoopsDidBefore)
{
    for (const viewer_pair& v : viewers) {
        for (int frames = 1; frames <= 11; ++frames) {
            temp_folder folder;
            const std::string path = folder.file(v.video_name);
            write_video(path, lined_frames(frames, 66, 50));
            const recorded_run all = record(v.reference, path, {});
            const std::string context = std::string(v.name) + ", " + std::to_string(frames) + " frames";
            expect_same_run(record(v.ahead, path, {}), all, context + ", no Esc");
            // Esc after each step in turn; a key code with 27 in its low byte counts as Esc.
            for (int step = 1; step <= waits_of(all); ++step) {
                std::vector<int> keys(step - 1, ' ');
                keys.push_back(step % 2 ? 27 : 27 + 256);
                expect_same_run(record(v.ahead, path, keys), record(v.reference, path, keys),
                                context + ", Esc at step " + std::to_string(step));
            }
        }
    }
}

TEST(AheadLoops, EveryFrameOfARealLookingSceneIsShownAsBefore)
{
    // 318 columns: frame rows hold alignment bytes, gray and edge rows too.
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 40; ++i)
        frames.push_back(scene_frame(318, 240, i));
    // The plan the size calls for, and the others forced at this size: one
    // step at a time with the loops shared out, a few steps sharing the
    // threads, many each on its own thread.
    const work_plan forced[] = {{1, false}, {3, false}, {2, true}, {12, true}};
    temp_folder folder;
    for (const viewer_pair& v : viewers) {
        const std::string path = folder.file(v.video_name);
        write_video(path, frames);
        const recorded_run reference = record(v.reference, path, {});
        ASSERT_GT(waits_of(reference), 9) << v.name;
        const std::string context = std::string(v.name) + ", scene of 318 x 240";
        expect_same_run(record(v.ahead, path, {}), reference, context);
        for (const work_plan& plan : forced) {
            override_work_plan(&plan);
            expect_same_run(record(v.ahead, path, {}), reference,
                            context + ", " + std::to_string(plan.workers) + (plan.serial_loops ? " serial" : " shared"));
            override_work_plan(nullptr);
        }
    }
}

TEST(AheadLoops, FilesThatCannotBeReadEndAsBefore)
{
    temp_folder folder;
    const std::vector<std::string> unreadable = unreadable_files(folder, "");
    for (const viewer_pair& v : viewers)
        for (const std::string& path : unreadable)
            expect_same_run(record(v.ahead, path, {}), record(v.reference, path, {}), std::string(v.name) + ", " + path);
}

}  // namespace
