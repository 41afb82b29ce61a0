#pragma once

// The line viewer's home (see viewers/viewer_facts.h): its facts as the
// tools read them, named from where sudrik/ works them out.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "sudrik/line_loop.h"
#include "sudrik/line_pipeline.h"
#include "sudrik/line_settings.h"
#include "viewers/viewer_facts.h"

struct line_viewer {
    static constexpr const char* name = sudrik_program;
    static constexpr const char* video_file = sudrik_video_file;
    static constexpr const char* finds = "lines";

    using step_type = line_step;
    using settings_type = line_settings;
    using pipeline_type = line_pipeline;
    static const std::vector<setting<line_settings>>& setting_table() { return line_setting_table; }

    // A step's pictures are its windows', then its vote table's.
    static std::vector<std::string> windows_created() { return window_names_of(line_windows_created); }
    static const line_view (&views())[2] { return line_views; }
    static std::vector<std::string> windows() { return window_names_of(line_views); }
    static constexpr const char* votes_picture = "votes";
    // The frame with its lines painted.
    static constexpr const char* findings_picture = frame_window;
    static std::vector<std::string> pictures()
    {
        std::vector<std::string> names = windows();
        names.emplace_back(votes_picture);
        return names;
    }

    static constexpr std::array<viewer_table, 2> tables = {{
        {"lines.csv", "step,frame,angle,distance,votes\n"},
        {"steps.csv", "step,frame,edge_pixels,lines\n"},
    }};
    static constexpr size_t steps_table = 1, rows_table = 0;

    // The edge pixels, the lines.
    static constexpr std::array<const char*, 2> total_names = {"edge_pixels", "lines"};
    static std::array<long, 2> totals(const line_step& step)
    {
        return {step.edge_pixels, static_cast<long>(step.peaks.size())};
    }

    // A step takes a frame; the run ends after the last.
    static constexpr int frames_per_step = line_frames_per_step;
    static long steps_in(long frames) { return frames / line_frames_per_step; }
    static run_ending ending(long) { return run_ending::end; }
    static run_ending ending_of(const line_step&) { return run_ending::end; }

    // Nothing is carried from step to step: each keeps what it found.
    static constexpr bool carries = false;
    static int carried_count(int, int found) { return found; }

    // A frame's measures, as sudrik/line_quality.h works them out: a line
    // is a vote-table cell, angles counted round the half turn. Lines kept,
    // lines apart and lines on their edges are the better the more; edges
    // are the better the fewer, since every edge pixel votes and a frame
    // crowded with them (texture, noise) fills the table with lines no edge
    // of the scene holds.
    static const std::vector<viewer_measure<line_step>>& measures()
    {
        static const std::vector<viewer_measure<line_step>> all = {
            {"stable", measure_kind::fraction, measure_better::higher,
             "of the frame's lines, those with a line of the step before within " + std::to_string(stable_distance)
                 + " px in distance and " + std::to_string(stable_angle)
                 + " degree in angle; empty at the first step and where the frame has no line",
             [](const line_step& s) { return s.quality.stable; }},
            {"distinct", measure_kind::count, measure_better::higher,
             "the lines that are not near-copies: the groups the lines form when every two within "
                 + std::to_string(copy_distance) + " px in distance and " + std::to_string(copy_angle)
                 + " degrees in angle are joined",
             [](const line_step& s) { return static_cast<double>(s.quality.distinct); }},
            {"edge_support", measure_kind::fraction, measure_better::higher,
             "the median over the frame's lines of each line's share of samples, a pixel apart where its edges "
             "lie, with an edge pixel in their 3 x 3 neighbourhood; empty where the frame has no line",
             [](const line_step& s) { return s.quality.edge_support; }},
            {"edge_density", measure_kind::fraction, measure_better::lower,
             "the frame's edge pixels over its pixels",
             [](const line_step& s) { return s.quality.edge_density; }},
        };
        return all;
    }

    // Counting into a vote table of its own.
    static line_pipeline* open(const char* video, const line_settings& settings, long start = 1,
                               bool measured = false)
    {
        return open_line_pipeline(video, nullptr, settings, start, measured);
    }
    static bool work(line_pipeline* p, line_step& step) { return work_next_line_step(p, step); }
    static void stop(line_pipeline* p) { stop_line_pipeline(p); }
    static void close(line_pipeline* p) { close_line_pipeline(p); }
    static void limit_memory(line_pipeline* p, size_t bytes, double beside) { limit_line_pipeline_memory(p, bytes, beside); }
    static long video_frames(const line_pipeline* p) { return line_video_frames(p); }
    static double video_rate(const line_pipeline* p) { return line_video_rate(p); }
    static bool shown(const line_step& step) { return step.shown; }
    static const run_end& end(const line_step& step) { return step.end; }
    static long frames_read(const line_step& step) { return step.frames_read; }
};
