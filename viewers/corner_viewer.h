#pragma once

// The corner viewer's home: what it is, as every tool around it reads it
// (the export, the Python package, the launcher, the benchmarks): its name,
// its step, settings and pipeline, its windows and pictures, its tables and
// totals, how many steps a video gives and how a run over it ends, the bound
// it carries, and the calls that run its pipeline. Each fact is worked out
// once, beside the code that depends on it (pelmar/), and named here; the
// tools and the module read them here and restate none.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "pelmar/pair_loop.h"
#include "pelmar/pair_pipeline.h"
#include "pelmar/pair_settings.h"
#include "viewers/viewer_facts.h"

struct corner_viewer {
    // The program's name, which the tools take the viewer by, and the video
    // it opens in the folder it starts in.
    static constexpr const char* name = pelmar_program;
    static constexpr const char* video_file = pelmar_video_file;
    // What it finds, in a word, as the tools' help says it.
    static constexpr const char* finds = "corners";

    using step_type = pair_step;
    using settings_type = pair_settings;
    using pipeline_type = pair_pipeline;
    static const std::vector<setting<pair_settings>>& setting_table() { return pair_setting_table; }

    // The windows, in the order they are created and in the order a step
    // shows them (each with its image of the step); then every picture of a
    // step, the windows first in that order: they are all its pictures.
    static std::vector<std::string> windows_created() { return window_names_of(pair_windows_created); }
    static const pair_view (&views())[3] { return pair_views; }
    static std::vector<std::string> windows() { return window_names_of(pair_views); }
    static std::vector<std::string> pictures() { return windows(); }

    // The tables a run writes, and which of them holds a row a step (the
    // steps' figures) and which the step's own rows the page shows.
    static constexpr std::array<viewer_table, 3> tables = {{
        {"corners.csv", "step,frame,pair_frame,x,y\n"},
        {"matches.csv", "step,corner1,corner2,x1,y1,x2,y2,sum1,sum2,colour\n"},
        {"steps.csv", "step,frame1,frame2,corners1,corners2,matches\n"},
    }};
    static constexpr size_t steps_table = 2, rows_table = 1;

    // A run's totals, and a step's part of them: the corners of both frames,
    // the matched pairs.
    static constexpr std::array<const char*, 2> total_names = {"corners", "matched_pairs"};
    static std::array<long, 2> totals(const pair_step& step)
    {
        return {static_cast<long>(step.pocet_rohu) + step.pocet_rohu_1, static_cast<long>(step.matches.size())};
    }

    // A step takes a pair and drops two frames; a video of frames frames
    // gives steps_in(frames) steps, and its whole run ends as ending says.
    static constexpr int frames_per_step = pair_frames_per_step;
    static long steps_in(long frames) { return pair_steps_in(frames); }
    static run_ending ending(long frames) { return ending_for(pair_run_end_outcome(frames)); }
    // How the run ended at step, the first not shown.
    static run_ending ending_of(const pair_step& step) { return ending_for(step.outcome); }

    // The bound a pair carries on, given the one carried into it (0: none)
    // and the corners found in it.
    static constexpr bool carries = true;
    static int carried_count(int bound, int found) { return carried_pair_count(bound, found); }

    // The pipeline (pelmar/pair_pipeline.h): from step start (from 1),
    // numbered as in the whole run.
    static pair_pipeline* open(const char* video, const pair_settings& settings, long start = 1)
    {
        return open_pair_pipeline(video, settings, start);
    }
    static bool work(pair_pipeline* p, pair_step& step) { return work_next_pair(p, step); }
    static void stop(pair_pipeline* p) { stop_pair_pipeline(p); }
    static void close(pair_pipeline* p) { close_pair_pipeline(p); }
    static void limit_memory(pair_pipeline* p, size_t bytes, double beside) { limit_pair_pipeline_memory(p, bytes, beside); }
    static long video_frames(const pair_pipeline* p) { return pair_video_frames(p); }
    static double video_rate(const pair_pipeline* p) { return pair_video_rate(p); }
    // A step worked: whether it is one to show, how the run ended where it is
    // not, and the frames read by then.
    static bool shown(const pair_step& step) { return step.outcome == pair_outcome::shown; }
    static const run_end& end(const pair_step& step) { return step.end; }
    static long frames_read(const pair_step& step) { return step.frames_read; }

private:
    static run_ending ending_for(pair_outcome outcome)
    {
        return outcome == pair_outcome::no_second_frame ? run_ending::no_second_frame : run_ending::no_frame;
    }
};
