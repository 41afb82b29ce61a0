#pragma once

// How a pipeline spreads its steps over the processors, chosen by the size
// of its frames. Every result is the same whichever plan works it.
// - Small steps: many at once, each whole on one worker's thread, its loops
//   run on that thread. A loop over a small frame is too short to share
//   out: waking threads for it costs more than it saves.
// - Middle steps: fewer at once, for their memory, each whole on one worker's
//   thread too: sharing their loops out keeps threads waking and waiting for a
//   sixth of the processor time.
// - Large steps: as many at once as the pipeline's memory allows, their
//   loops shared out over the threads. A single large step leaves most
//   threads idle in the parts of it that are not loops (copies, the corner
//   selection, the matching), so even two at once help.
// On one or two processors, small and middle steps alike go one to each
// processor, each whole on its worker's thread.

struct work_plan {
    int workers;        // steps worked at once
    bool serial_loops;  // each worker runs its loops on its own thread
};

// Where a pipeline's steps cross from one plan to the next, in pixels of
// the frames a step works (both of a pair for the corner viewer).
struct work_sizes {
    double small_pixels;   // at and below: small
    double middle_pixels;  // at and below (and above small_pixels): middle
    int large_workers;     // steps at once above middle_pixels
};

work_plan plan_work(double pixels, const work_sizes& sizes);

// The plan plan_work last gave, in this process: for benchmarks to report.
work_plan last_work_plan();

// Sets the plan every pipeline opened from here on takes, whatever its
// size, or (null) gives the choice back to plan_work. For benchmarks that
// time both plans at one size.
void override_work_plan(const work_plan* plan);

// Called on a worker's thread with the plan: the loops that thread starts run
// whole on it (serial loops), or share the threads with the other workers'.
void plan_this_workers_loops(const work_plan& plan);
