#pragma once

// What opens, works and closes each viewer's pipeline, for shared_steps:
// the corner viewer's pairs and the line viewer's frames.

#include "common/run_end.h"
#include "pelmar/pair_pipeline.h"
#include "sudrik/line_pipeline.h"

struct pelmar_pipeline_side {
    using pipeline = pair_pipeline;
    using step = pair_step;
    using settings = pair_settings;
    // From step start (from 1), numbered as in the whole run.
    static pipeline* open(const char* video, const settings& s, long start = 1)
    {
        return open_pair_pipeline(video, s, start);
    }
    static bool work(pipeline* p, step& s) { return work_next_pair(p, s); }
    static void stop(pipeline* p) { stop_pair_pipeline(p); }
    static void close(pipeline* p) { close_pair_pipeline(p); }
    static bool shown(const step& s) { return s.outcome == pair_outcome::shown; }
    static const run_end& end(const step& s) { return s.end; }
};

struct sudrik_pipeline_side {
    using pipeline = line_pipeline;
    using step = line_step;
    using settings = line_settings;
    static pipeline* open(const char* video, const settings& s, long start = 1)
    {
        line_pipeline* p = open_line_pipeline(video, nullptr, s, start);
        keep_vote_table(p, true);  // the steps give the vote table
        return p;
    }
    static bool work(pipeline* p, step& s) { return work_next_line_step(p, s); }
    static void stop(pipeline* p) { stop_line_pipeline(p); }
    static void close(pipeline* p) { close_line_pipeline(p); }
    static bool shown(const step& s) { return s.shown; }
    static const run_end& end(const step& s) { return s.end; }
};
