#pragma once

// The line viewer's work, from the video to what its windows show, one frame
// at a time. The viewer, the export tool and the benchmarks all run it.

#include <cstddef>
#include <string>
#include <vector>

#include "common/image.h"
#include "common/run_end.h"
#include "common/step_view.h"
#include "sudrik/line_quality.h"
#include "sudrik/line_settings.h"
#include "sudrik/peak_scan.h"

// One frame as the viewer shows it, and what was found in it. Its images are
// its own and are reused from frame to frame.
struct line_step {
    bool shown = false;         // false: the video has no frame left, and the run ends
    run_end end;                // where the run ends early: why
    long frame_index = 0;       // position of the frame in the video, from 0
    long frames_read = 0;       // frames taken from the video once this step was worked
    owned_image frame;          // the frame with its lines painted
    owned_image edges;          // its Canny edge image
    std::vector<hough_peak> peaks;  // the cells above 100 votes, in the order painted
    long edge_pixels = 0;       // non-zero bytes of the edge image
    std::vector<int> votes;     // rows 0 to angles - 1 of the vote table, where kept
    int distances = hough_distances;  // the vote table's cells a row: its settings' distances
    int most_votes = 0;         // the most votes of a cell in those rows, where counted
    line_quality quality;       // its measures (sudrik/line_quality.h), where the run is measured
};

// The viewer's windows, created in this order.
constexpr const char* frame_window = "video";
constexpr const char* edge_window = "video1";
constexpr const char* line_windows_created[] = {frame_window, edge_window};

using line_view = step_view<line_step>;
// The windows in the order the viewer shows them after each frame, each
// with its image: the frame with its lines, its edges.
extern const line_view line_views[2];

// Every frame is a step.
constexpr int line_frames_per_step = 1;

struct line_pipeline;

// Opens the video at video_path. The frames' votes are counted into
// vote_table (hough_rows x hough_distances cells, kept by the caller; the
// viewer gives its global hough_acc), or, where it is null or the settings'
// distances are not its width, into a table of the pipeline's own, so that
// any number of pipelines run side by side. The
// frames are worked with the given settings (the viewer's by default);
// settings out of range throw std::invalid_argument with their error line.
// The run starts at step start_step (from 1, numbered as in the whole run:
// its frames and frames_read are the whole run's): from 1 the frames are
// read in order as the viewer reads them, from a later step through a frame
// seeker (common/frame_seeker.h), decoded from the key frame before the
// first. Where measured, each step's measures are worked too (its quality;
// off for the viewer, which shows none): stable takes the lines of the step
// before in the whole run, so a later start works that step first, for its
// lines alone. The caller closes the pipeline.
line_pipeline* open_line_pipeline(const char* video_path, int* vote_table = nullptr,
                                  const line_settings& settings = {}, long start_step = 1, bool measured = false);

// Whether each step keeps a copy of the vote table's counted rows (off at
// first: the viewer does not need them).
void keep_vote_table(line_pipeline* pipeline, bool keep);

// Whether each step counts its most votes (off at first).
void count_most_votes(line_pipeline* pipeline, bool count);

// Whether each step paints its lines into its frame (on at first). Off, the
// step's frame is the frame as read and its lines are found all the same:
// for a run that keeps what was found and shows no picture.
void paint_found_lines(line_pipeline* pipeline, bool paint);

// Works the next frame into step. Returns false when the video has no frame
// left; step then says so.
bool work_next_line_step(line_pipeline* pipeline, line_step& step);

// Number of frames the container said the video has when it was opened, or
// 0. Safe to ask while the pipeline is being worked on another thread.
long line_video_frames(const line_pipeline* pipeline);

// Frames a second the container said the video plays at, or 0; read at
// opening as the total is.
double line_video_rate(const line_pipeline* pipeline);

// Before the first frame: the frames in flight hold at most bytes between
// them (0: no bound), one frame at least. Changes no result.
// beside_bytes_per_pixel: what is held beside them for each pixel of a
// frame, taken off the bytes first.
void limit_line_pipeline_memory(line_pipeline* pipeline, size_t bytes, double beside_bytes_per_pixel = 0);

// From any thread: the steps under way are given up where they stand, and
// work_next_line_step returns false from now on, at once. For closing a run
// while another thread waits on a step (the Python iterators' Ctrl-C).
void stop_line_pipeline(line_pipeline* pipeline);

// Closes the video and ends the run's threads, giving up the steps under
// way.
void close_line_pipeline(line_pipeline* pipeline);
