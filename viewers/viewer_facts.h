#pragma once

// What a viewer is, as every tool around it reads it (the export, the Python
// package, the launcher, the benchmarks), gathered in the viewer's home:
// viewers/corner_viewer.h and viewers/line_viewer.h. Each fact is worked out
// once, beside the code that depends on it (pelmar/, sudrik/), and named in
// the home; the tools and the module read it there and restate none. A home
// is a struct of static members, the same in both:
//
//   name, video_file, finds     the program's name, which the tools take the
//                               viewer by; the video it opens in the folder
//                               it starts in; what it finds, in a word
//   step_type, settings_type, pipeline_type, setting_table()
//   windows_created(), views(), windows(), pictures()
//                               the windows in the order they are created,
//                               and in the order a step shows them (views():
//                               each with its image of the step); every
//                               picture of a step, the windows first
//   tables, steps_table, rows_table
//                               the tables a run writes; which holds a row a
//                               step, which the step's own rows a page shows
//   total_names, totals(step)   a run's totals, and a step's part of them
//   frames_per_step, steps_in(frames), ending(frames), ending_of(step)
//                               the steps a video of `frames` frames gives,
//                               and how its whole run ends (ending_of: how
//                               the first step not shown says it did)
//   carries, carried_count(bound, found)
//                               whether a step carries a bound on, and the
//                               bound it carries on, given the bound carried
//                               into it (0: none) and what it found
//   measures()                  what a step's measures are, in order: each
//                               one's name, kind and definition in a line,
//                               which way it is better (the worst step of
//                               a run lies the other way) and its value in
//                               a step worked measured
//   findings_picture            the picture that shows what a step finds
//                               (its matches, its lines): a step's likeness
//                               where only one picture is shown of it
//   open(video, settings, start, measured), work, stop, close, limit_memory,
//   video_frames, video_rate, shown(step), end(step), frames_read(step)
//                               the pipeline, from step start (from 1),
//                               numbered as in the whole run, the steps'
//                               measures worked where measured

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "common/step_view.h"

// A table a viewer's run writes: its file's name and its first line, the
// names of its columns.
struct viewer_table {
    const char* file;
    const char* header;
};

// How a whole run ends where the video's frames run out. A video that cannot
// be read at all ends so too, its run saying that beside it.
enum class run_ending {
    no_frame,         // the corner viewer's: no frame to begin the next pair ("neni ramec")
    no_second_frame,  // the corner viewer's: the next pair's first frame, not its second (no word)
    end,              // the line viewer's: no frame after the last step's (no word)
};

// The ending's name, as Python reads it: "no_frame", "no_second_frame",
// "end".
inline const char* run_ending_name(run_ending ending)
{
    constexpr const char* names[] = {"no_frame", "no_second_frame", "end"};
    return names[static_cast<int>(ending)];
}

// What a measure of a step is: a count (a whole number), or a fraction (0
// to 1).
enum class measure_kind { count, fraction };

inline const char* measure_kind_name(measure_kind kind) { return kind == measure_kind::count ? "count" : "fraction"; }

// Which way a measure's values are better: higher or lower. A run's worst
// step for the measure is the one furthest the other way, and its settings
// rank by it the same way.
enum class measure_better { higher, lower };

inline const char* measure_better_name(measure_better better)
{
    return better == measure_better::higher ? "higher" : "lower";
}

// One measure of a viewer's steps: its name (a column of the export's
// measures.csv, a key of the package's step.measures), its kind, which way
// it is better, what it is in one line (for the export's --help and page
// and the package's docstrings), and its value in a step worked measured,
// NaN where it is empty.
template <class Step>
struct viewer_measure {
    const char* name;
    measure_kind kind;
    measure_better better;
    std::string definition;
    double (*value)(const Step& step);
};

// A fixed value as a definition writes it: 2, 0.5.
inline std::string measure_number(double value)
{
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.')
        text.pop_back();
    return text;
}

// The windows of views, by name, in their order.
template <class Step, size_t windows>
std::vector<std::string> window_names_of(const step_view<Step> (&views)[windows])
{
    std::vector<std::string> names;
    for (const step_view<Step>& view : views)
        names.emplace_back(view.window);
    return names;
}

template <size_t windows>
std::vector<std::string> window_names_of(const char* const (&names)[windows])
{
    return {std::begin(names), std::end(names)};
}
