#pragma once

// How a pipeline spreads its steps over the processors, chosen by the size
// of its frames. Small frames: several steps at once, each whole on one
// worker's thread, its loops run on that thread; a loop over a small frame
// is too short to share out, and waking threads for it costs more than it
// saves. Large frames: one step at a time, its loops spread over every
// thread. Every result is the same either way.

struct work_plan {
    int workers;        // steps worked at once
    bool serial_loops;  // each worker runs its loops on its own thread
};

// pixels: the pixels of the frames a step works (both of a pair for the
// corner viewer). At and below small_step_pixels a step is small.
work_plan plan_work(double pixels, double small_step_pixels);
