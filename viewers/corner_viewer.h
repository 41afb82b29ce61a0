#pragma once

// The corner viewer's home (see viewers/viewer_facts.h): its facts as the
// tools read them, named from where pelmar/ works them out.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "pelmar/pair_loop.h"
#include "pelmar/pair_pipeline.h"
#include "pelmar/pair_settings.h"
#include "viewers/viewer_facts.h"

struct corner_viewer {
    static constexpr const char* name = pelmar_program;
    static constexpr const char* video_file = pelmar_video_file;
    static constexpr const char* finds = "corners";

    using step_type = pair_step;
    using settings_type = pair_settings;
    using pipeline_type = pair_pipeline;
    static const std::vector<setting<pair_settings>>& setting_table() { return pair_setting_table; }

    // A step's pictures are its windows'.
    static std::vector<std::string> windows_created() { return window_names_of(pair_windows_created); }
    static const pair_view (&views())[3] { return pair_views; }
    static std::vector<std::string> windows() { return window_names_of(pair_views); }
    static std::vector<std::string> pictures() { return windows(); }
    // The pair side by side with its matches circled.
    static constexpr const char* findings_picture = pair_window;

    static constexpr std::array<viewer_table, 3> tables = {{
        {"corners.csv", "step,frame,pair_frame,x,y\n"},
        {"matches.csv", "step,corner1,corner2,x1,y1,x2,y2,sum1,sum2,colour\n"},
        {"steps.csv", "step,frame1,frame2,corners1,corners2,matches\n"},
    }};
    static constexpr size_t steps_table = 2, rows_table = 1;

    // The corners of both frames, the matched pairs.
    static constexpr std::array<const char*, 2> total_names = {"corners", "matched_pairs"};
    static std::array<long, 2> totals(const pair_step& step)
    {
        return {static_cast<long>(step.pocet_rohu) + step.pocet_rohu_1, static_cast<long>(step.matches.size())};
    }

    // A step takes a pair and drops two frames.
    static constexpr int frames_per_step = pair_frames_per_step;
    static long steps_in(long frames) { return pair_steps_in(frames); }
    static run_ending ending(long frames) { return ending_for(pair_run_end_outcome(frames)); }
    static run_ending ending_of(const pair_step& step) { return ending_for(step.outcome); }

    // Each frame of a pair keeps at most the least count found in that frame
    // of the pairs before it.
    static constexpr bool carries = true;
    static int carried_count(int bound, int found) { return carried_pair_count(bound, found); }

    // A pair's measures, as pelmar/pair_quality.h works them out: each the
    // better the higher (more of the corners seen again, more matches that
    // are one point of the scene, more of the frame covered).
    static const std::vector<viewer_measure<pair_step>>& measures()
    {
        static const std::vector<viewer_measure<pair_step>> all = {
            {"tracked", measure_kind::count, measure_better::higher,
             "the first frame's corners that optical flow (OpenCV's pyramidal Lucas-Kanade) carries into the "
             "second frame and back to within " + measure_number(flow_back_tolerance) + " px of where they started",
             [](const pair_step& s) { return static_cast<double>(s.quality.tracked); }},
            {"repeatability", measure_kind::fraction, measure_better::higher,
             "of the tracked corners, those with a corner of the second frame within "
                 + measure_number(same_point_distance) + " px of where the flow carried them; empty where none is tracked",
             [](const pair_step& s) { return s.quality.repeatability; }},
            {"match_precision", measure_kind::fraction, measure_better::higher,
             "of the matches whose first frame's corner is tracked, those whose second frame's corner lies within "
                 + measure_number(same_point_distance)
                 + " px of where the flow carried it (one point of the scene); empty where there is none",
             [](const pair_step& s) { return s.quality.match_precision; }},
            {"coverage", measure_kind::fraction, measure_better::higher,
             "the share of the cells of the first frame, cut into " + std::to_string(coverage_grid_side) + " x "
                 + std::to_string(coverage_grid_side) + ", that hold at least one of its corners",
             [](const pair_step& s) { return s.quality.coverage; }},
        };
        return all;
    }

    static pair_pipeline* open(const char* video, const pair_settings& settings, long start = 1,
                               bool measured = false)
    {
        pair_pipeline* p = open_pair_pipeline(video, settings, start);
        measure_pairs(p, measured);
        return p;
    }
    static bool work(pair_pipeline* p, pair_step& step) { return work_next_pair(p, step); }
    static void stop(pair_pipeline* p) { stop_pair_pipeline(p); }
    static void close(pair_pipeline* p) { close_pair_pipeline(p); }
    static void limit_memory(pair_pipeline* p, size_t bytes, double beside) { limit_pair_pipeline_memory(p, bytes, beside); }
    static long video_frames(const pair_pipeline* p) { return pair_video_frames(p); }
    static double video_rate(const pair_pipeline* p) { return pair_video_rate(p); }
    static bool shown(const pair_step& step) { return step.outcome == pair_outcome::shown; }
    static const run_end& end(const pair_step& step) { return step.end; }
    static long frames_read(const pair_step& step) { return step.frames_read; }

private:
    static run_ending ending_for(pair_outcome outcome)
    {
        return outcome == pair_outcome::no_second_frame ? run_ending::no_second_frame : run_ending::no_frame;
    }
};
