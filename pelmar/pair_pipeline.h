#pragma once

// The corner viewer's work, from the video to what its windows show, one
// pair at a time. The viewer, the export tool and the benchmarks all run it.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/core_c.h>

#include "common/image.h"
#include "common/run_end.h"
#include "common/step_view.h"
#include "pelmar/corners.h"
#include "pelmar/matcher.h"
#include "pelmar/pair_image.h"
#include "pelmar/pair_quality.h"
#include "pelmar/pair_settings.h"

enum class pair_outcome {
    shown,            // a pair to show
    no_frame,         // no frame at the start of a pair: the run ends with "neni ramec"
    no_second_frame,  // the pair has no second frame: the run ends without a word
};

// One pair as the viewer shows it, and what was found in it. Its images are
// its own and are reused from pair to pair.
struct pair_step {
    pair_outcome outcome = pair_outcome::no_frame;
    run_end end;              // where the run ends early: why
    long first_frame = 0;     // position of the pair's first frame in the video, from 0
    long frames_read = 0;     // frames taken from the video once this step was worked
    pair_image frames;        // ramec1 and ramec2, marked and circled, side by side
    owned_image gray1;        // the first frame's gray image, with white corner marks
    owned_image harris_map;   // 32-bit float, 0 and 255
    corner_points corners1;   // room for the run's bound
    corner_points corners2;
    int pocet_rohu = 0;
    int pocet_rohu_1 = 0;
    std::vector<corner_match> matches;  // in the order their circles were drawn
    pair_quality quality;     // its measures (pelmar/pair_quality.h), where the run is measured
};

// The viewer's windows, created in this order.
constexpr const char* harris_window = "videoH";
constexpr const char* gray_window = "video1";
constexpr const char* pair_window = "video4";
constexpr const char* pair_windows_created[] = {harris_window, gray_window, pair_window};

using pair_view = step_view<pair_step>;
// The windows in the order the viewer shows them after each pair, each with
// its image: the marked gray image, the Harris map, the pair side by side.
extern const pair_view pair_views[3];

// Frames a step takes from the video: a pair shown and two dropped, the
// first step also the sizing frame before them.
constexpr int pair_frames_per_step = 4;

// A threshold as the texts about it write it: 0.0001.
std::string threshold_text(double threshold);

// How many pairs a video of the given number of frames gives (the pairs
// begin at frames 2, 6, 10, ..., counted from 1, and each needs its second).
long pair_steps_in(long frames);

// How a whole run over a video of the given number of frames ends, where
// its frames simply run out: no frame for the pair after the last, or no
// second frame for it.
pair_outcome pair_run_end_outcome(long frames);

// The first frame (from 0) of pair step (from 1): 1, 5, 9, ...; the second
// follows it.
long pair_first_frame(long step);

// The bound a pair carries on, given the bound carried into it (0: none) and
// the corners found in it.
int carried_pair_count(int bound, int found);

struct pair_pipeline;
class pair_count_index;

// Opens the video at video_path, to be worked with the given settings (the
// viewer's by default) from pair start_step (from 1, numbered as in the
// whole run: its steps, frames and frames_read are the whole run's). From 1
// the frames are read in order as the viewer reads them; from a later pair
// they come through a frame seeker (common/frame_seeker.h), the sizing frame
// 0 and then the pair's frames, decoded from the key frame before them.
// Where the bound is carried, the counts carried into start_step come from
// counts, the video's index of them for these settings (pelmar/pair_counts.h),
// or, where that is null, from one made for this pipeline: the first far
// start then decodes and counts the whole video up to it first. A start
// past the whole run's end gives that end at once. Settings out of range
// throw std::invalid_argument with their error line. The caller closes the
// pipeline.
pair_pipeline* open_pair_pipeline(const char* video_path, const pair_settings& settings = {}, long start_step = 1,
                                  pair_count_index* counts = nullptr);

// How the whole run ends, where it ends before a pair.
struct pair_run_end {
    pair_outcome outcome = pair_outcome::no_frame;
    run_end end;
    long frames_read = 0;
};

// Where a run starts and what it carries in: for open_pair_pipeline_from.
struct pair_start {
    long step = 1;                      // the first pair, from 1
    std::pair<int, int> carried{0, 0};  // the counts carried into it (0: no bound)
    bool counts_only = false;           // only the corners found, unbounded, as each step's counts
    bool ends_before = false;           // the whole run ends before step, as ended says
    pair_run_end ended;
};

// Opens the video as open_pair_pipeline does, from start as given: the
// counts carried in are the caller's. A run that only counts gives each
// step's outcome, first_frame, frames_read and the corners found in its two
// frames with no bound (pocet_rohu, pocet_rohu_1), and nothing else.
pair_pipeline* open_pair_pipeline_from(const char* video_path, const pair_settings& settings, const pair_start& start);

// Whether each pair's measures are worked too, into its quality (off at
// first: the viewer shows none). Before the first pair.
void measure_pairs(pair_pipeline* pipeline, bool measure);

// Works the next pair into step: the sizing frame first, then, for every
// pair but the first, the two frames dropped after the last one. Returns
// false when the run ends there; step then says how.
bool work_next_pair(pair_pipeline* pipeline, pair_step& step);

// Number of frames the container said the video has when it was opened, or
// 0. Safe to ask while the pipeline is being worked on another thread.
long pair_video_frames(const pair_pipeline* pipeline);

// Frames a second the container said the video plays at, or 0; read at
// opening as the total is.
double pair_video_rate(const pair_pipeline* pipeline);

// Before the first pair: the pairs in flight hold at most bytes between
// them (0: no bound), one pair at least. Changes no result.
// beside_bytes_per_pixel: what is held beside them for each pixel of a
// frame, taken off the bytes first.
void limit_pair_pipeline_memory(pair_pipeline* pipeline, size_t bytes, double beside_bytes_per_pixel = 0);

// From any thread: the steps under way are given up where they stand, and
// work_next_pair returns false from now on, at once. For closing a run
// while another thread waits on a step (the Python iterators' Ctrl-C).
void stop_pair_pipeline(pair_pipeline* pipeline);

// Closes the video and ends the run's threads, giving up the steps under
// way.
void close_pair_pipeline(pair_pipeline* pipeline);
