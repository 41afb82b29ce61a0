#pragma once

// The line viewer's home: what it is, as every tool around it reads it (the
// export, the Python package, the launcher, the benchmarks): its name, its
// step, settings and pipeline, its windows and pictures, its tables and
// totals, how many steps a video gives and how a run over it ends, and the
// calls that run its pipeline. Each fact is worked out once, beside the code
// that depends on it (sudrik/), and named here; the tools and the module
// read them here and restate none. It carries nothing from step to step.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "sudrik/line_loop.h"
#include "sudrik/line_pipeline.h"
#include "sudrik/line_settings.h"
#include "viewers/viewer_facts.h"

struct line_viewer {
    // The program's name, which the tools take the viewer by, and the video
    // it opens in the folder it starts in.
    static constexpr const char* name = sudrik_program;
    static constexpr const char* video_file = sudrik_video_file;
    // What it finds, in a word, as the tools' help says it.
    static constexpr const char* finds = "lines";

    using step_type = line_step;
    using settings_type = line_settings;
    using pipeline_type = line_pipeline;
    static const std::vector<setting<line_settings>>& setting_table() { return line_setting_table; }

    // The windows, in the order they are created and in the order a step
    // shows them (each with its image of the step); then every picture of a
    // step: the windows in that order, then the vote table's.
    static std::vector<std::string> windows_created() { return window_names_of(line_windows_created); }
    static const line_view (&views())[2] { return line_views; }
    static std::vector<std::string> windows() { return window_names_of(line_views); }
    static constexpr const char* votes_picture = "votes";
    static std::vector<std::string> pictures()
    {
        std::vector<std::string> names = windows();
        names.emplace_back(votes_picture);
        return names;
    }

    // The tables a run writes, and which of them holds a row a step (the
    // steps' figures) and which the step's own rows the page shows.
    static constexpr std::array<viewer_table, 2> tables = {{
        {"lines.csv", "step,frame,angle,distance,votes\n"},
        {"steps.csv", "step,frame,edge_pixels,lines\n"},
    }};
    static constexpr size_t steps_table = 1, rows_table = 0;

    // A run's totals, and a step's part of them: the edge pixels, the lines.
    static constexpr std::array<const char*, 2> total_names = {"edge_pixels", "lines"};
    static std::array<long, 2> totals(const line_step& step)
    {
        return {step.edge_pixels, static_cast<long>(step.peaks.size())};
    }

    // A step takes a frame; a video of frames frames gives steps_in(frames)
    // steps, and its whole run ends after the last.
    static constexpr int frames_per_step = line_frames_per_step;
    static long steps_in(long frames) { return frames / line_frames_per_step; }
    static run_ending ending(long) { return run_ending::end; }
    // How the run ended at step, the first not shown.
    static run_ending ending_of(const line_step&) { return run_ending::end; }

    // It carries nothing from step to step: each keeps what it found.
    static constexpr bool carries = false;
    static int carried_count(int, int found) { return found; }

    // The pipeline (sudrik/line_pipeline.h), counting into a vote table of
    // its own: from step start (from 1), numbered as in the whole run.
    static line_pipeline* open(const char* video, const line_settings& settings, long start = 1)
    {
        return open_line_pipeline(video, nullptr, settings, start);
    }
    static bool work(line_pipeline* p, line_step& step) { return work_next_line_step(p, step); }
    static void stop(line_pipeline* p) { stop_line_pipeline(p); }
    static void close(line_pipeline* p) { close_line_pipeline(p); }
    static void limit_memory(line_pipeline* p, size_t bytes, double beside) { limit_line_pipeline_memory(p, bytes, beside); }
    static long video_frames(const line_pipeline* p) { return line_video_frames(p); }
    static double video_rate(const line_pipeline* p) { return line_video_rate(p); }
    // A step worked: whether it is one to show, how the run ended where it is
    // not, and the frames read by then.
    static bool shown(const line_step& step) { return step.shown; }
    static const run_end& end(const line_step& step) { return step.end; }
    static long frames_read(const line_step& step) { return step.frames_read; }
};
