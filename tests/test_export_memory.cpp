// The export's memory budget split over what it keeps in flight: what is
// held beside the parts (the video encoders) comes off the budget before it
// is shared, and with --video the steps worked at once are fewer for it.

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "common/work_plan.h"
#include "export/export_run.h"
#include "export/memory_shares.h"
#include "tests/test_video.h"

namespace {

constexpr size_t MiB = size_t(1) << 20;

TEST(MemoryShares, WhatIsHeldBesideComesOffTheBudgetBeforeItIsShared)
{
    for (const size_t budget : {300 * MiB, 600 * MiB, 1024 * MiB, 4096 * MiB})
        for (const size_t beside : {size_t(0), 50 * MiB, 100 * MiB, 400 * MiB}) {
            if (beside >= budget)
                continue;
            const memory_shares with = share_memory(budget, beside), without = share_memory(budget - beside, 0);
            EXPECT_EQ(with.steps, without.steps) << budget / MiB << " MiB less " << beside / MiB;
            EXPECT_EQ(with.pictures, without.pictures) << budget / MiB << " MiB less " << beside / MiB;
            EXPECT_EQ(with.video_pictures, without.video_pictures) << budget / MiB << " MiB less " << beside / MiB;
            EXPECT_LE(with.steps + with.pictures + with.video_pictures, budget - beside)
                << budget / MiB << " MiB less " << beside / MiB;
            if (beside > 0 && with.steps > 1) {
                EXPECT_LT(with.steps, share_memory(budget, 0).steps) << budget / MiB << " MiB less " << beside / MiB;
            }
        }
    // Too small a budget for anything beside: still a step at a time.
    EXPECT_GE(share_memory(10 * MiB, 400 * MiB).steps, 1u);
}

// How many threads of this process have the name: the pipelines' workers
// are "viewer-step", one a step worked at once (and OpenCV's pool threads
// started from them take their name, and stay).
long threads_named(const std::string& name)
{
    long count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return 0;
    while (const dirent* task = readdir(tasks)) {
        std::string comm;
        if (std::getline(std::ifstream(std::string("/proc/self/task/") + task->d_name + "/comm"), comm) && comm == name)
            ++count;
    }
    closedir(tasks);
    return count;
}

// The least budget whose steps' share holds more than what a budget too
// small for anything gives them: what the process holds whatever it keeps
// in flight.
size_t held_whatever_the_budget()
{
    size_t low = 0, high = 4096 * MiB;
    while (high - low > MiB) {
        const size_t middle = low + (high - low) / 2;
        (share_memory(middle, 0).steps > share_memory(0, 0).steps ? high : low) = middle;
    }
    return high;
}

// The most steps an export worked at once: its workers seen while it ran,
// less the threads of their name left once it is done.
long most_steps_at_once(const export_options& o)
{
    std::atomic<bool> done{false};
    long most = 0;
    std::thread watch([&] {
        while (!done.load()) {
            most = std::max(most, threads_named("viewer-step"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const export_summary summary = export_video(o);
    done.store(true);
    watch.join();
    EXPECT_EQ(summary.status, 0) << summary.error;
    return most - threads_named("viewer-step");
}

// Exports of tables alone (the steps' work and memory are the same without
// their PNG files) of a small video, within budgets that bound the steps. The
// plan is held at many steps at once so that the budget, not the machine's
// processors, bounds them.
class ExportMemory : public testing::Test {
protected:
    static constexpr work_plan many{8, true};

    void SetUp() override
    {
        write_video(video, textured_frames(81, 160, 120));
        override_work_plan(&many);
        held = held_whatever_the_budget();
    }
    void TearDown() override { override_work_plan(nullptr); }

    // The most steps worked at once by the export of `viewer` within `over`
    // bytes more than the process holds anyway, its options changed by
    // `change`, into the folder `name`.
    long steps_at_once(const char* viewer, size_t over, const std::string& name,
                       const std::function<void(export_options&)>& change)
    {
        export_options o;
        o.viewer = viewer;
        o.video = video;
        o.folder = folder.file(name);
        o.pictures = false;
        o.quiet = true;
        o.durable = false;
        o.memory = held + over;
        change(o);
        return most_steps_at_once(o);
    }

    temp_folder folder;
    const std::string video = folder.file("clip.avi");
    size_t held = 0;
};

// With --video the encoders' memory comes out of the budget before the steps
// take their share: never more steps at once than without --video, and fewer
// where the encoders' part is more than a step's.
TEST_F(ExportMemory, WithVideosTheStepsWorkedAtOnceAreFewerUnderOneBudget)
{
    for (const char* viewer : {"pelmar", "sudrik"}) {
        bool fewer_somewhere = false;
        long unbounded = 0;
        for (const size_t over : {2 * MiB, 4 * MiB, 8 * MiB, 12 * MiB, 32 * MiB}) {
            long at_once[2] = {};
            for (const bool videos : {false, true}) {
                const std::string name = std::string(viewer) + "-" + std::to_string(over) + (videos ? "-video" : "");
                at_once[videos] = steps_at_once(viewer, over, name, [videos](export_options& o) { o.videos = videos; });
            }
            EXPECT_LE(at_once[true], at_once[false]) << viewer << ", " << over / MiB << " MiB over";
            fewer_somewhere = fewer_somewhere || at_once[true] < at_once[false];
            unbounded = std::max(unbounded, at_once[false]);
        }
        EXPECT_TRUE(fewer_somewhere) << viewer << ": --video never took a step's room";
        EXPECT_EQ(unbounded, many.workers) << viewer << ": the budget bounds the plan nowhere in the range";
    }
}

// A vote table far wider than the viewer's is held by each step in flight,
// whatever the frames' size: never more steps at once than with the viewer's
// table, and fewer where the tables' part is more than a small frame's.
TEST_F(ExportMemory, AWideVoteTableTakesAStepsRoom)
{
    bool fewer_somewhere = false;
    for (const size_t over : {4 * MiB, 16 * MiB, 64 * MiB, 128 * MiB}) {
        long at_once[2] = {};
        for (const bool wide : {false, true})
            at_once[wide] = steps_at_once("sudrik", over, std::to_string(over) + (wide ? "-wide" : ""),
                                          [wide](export_options& o) {
                                              if (wide)
                                                  o.sudrik_settings.distances = most_distances,
                                                  o.sudrik_settings.angles = most_angles;
                                          });
        EXPECT_LE(at_once[true], at_once[false]) << over / MiB << " MiB over";
        fewer_somewhere = fewer_somewhere || at_once[true] < at_once[false];
    }
    EXPECT_TRUE(fewer_somewhere) << "the wide table never took a step's room";
}

}  // namespace
