#pragma once

// The corner viewer's carried counts of one video under one set of detection
// settings: pair k carries in the least count found in every pair before it
// (0 meaning no bound), so a run that starts at pair k needs the corners
// found in pairs 1 to k - 1, and nothing else of them. The index is built by
// a pass that only decodes and detects (no Harris map, matching or picture),
// on every worker the pipeline would use; it is extended as far as a start
// asks, once, and reused for every later start at or before that.
//
// Cost: the first start at pair k decodes every frame up to 4k - 2 and
// finds the corners of the 2(k - 1) frames of the pairs before it, which is
// most of what working those pairs costs (the Harris map and the matching
// are the rest); a later start before the furthest costs nothing more, one
// beyond it only the pairs in between.
//
// Opening that pass (the capture, its threads, decoding from the start) costs
// more than counting a few pairs. So an index that is given its video's
// frames, already open, counts a pair or two from them on the calling thread
// instead: the same corners from the same frames, in the video's own buffers.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pelmar/pair_pipeline.h"

// Counts the corners found, with no bound, in the two frames of pair `step`
// (from 1), taken as a whole run takes them, from a video already open and
// with buffers of the source's own (the index holds no buffers: it may be kept
// long after it last counts). False where the whole run ends at that pair;
// `ended` then says how, as the pipeline's step there would.
using pair_found_source = std::function<bool(long step, std::pair<int, int>& found, pair_run_end& ended)>;

// Makes the sources that count the `pairs` pairs from pair `first` side by
// side, one source a worker, each with its own decoder and buffers, freed with
// it. Returns none where the video cannot give its frames faster that way (its
// timestamps do not number them, or it has too few key frames to start from);
// the pipeline then counts.
using pair_found_workers = std::function<std::vector<pair_found_source>(long first, long pairs)>;

class pair_count_index {
public:
    // `found`, where given, counts up to pairs_from_frames pairs at a time
    // (pelmar/pair_counts.cpp). More pairs than that are counted by the
    // sources `workers` makes, each a contiguous range of them, where
    // `workers` is given and makes any; else by the pipeline.
    pair_count_index(std::string video_path, const pair_settings& settings, pair_found_source found = {},
                     pair_found_workers workers = {});

    // Whether two settings give the same counts: the detection's own values
    // alone (quality level, minimum distance, block size, Harris's measure
    // and k, the bound).
    static bool same_detection(const pair_settings& a, const pair_settings& b);

    // The counts carried into pair `step` (from 1), counting the pairs before
    // it where they are not yet counted. False where the whole run ends before
    // that pair; `ended` then says how. May be called from any thread: counts
    // take turns, and counts already made are read at once, whatever count is
    // in progress (so a count made ahead, a few pairs at a time, holds up no
    // step it has already counted for).
    bool carried_into(long step, std::pair<int, int>& carried, pair_run_end* ended = nullptr);

    // Takes pair `step`'s corner counts, as a whole run with these settings
    // found them (the corners of its two frames, with the carried bound
    // applied or not: the same counts carry on), from a pass over the video
    // made anyway, such as the explorer's for its plots. They are kept where
    // `step` is the next pair to count and no count is in progress, so that a
    // later start needs no pass of its own; otherwise nothing is done.
    void learn(long step, int corners1, int corners2);

    // The pairs counted so far, and of them those counted side by side.
    long pairs_counted();
    long pairs_counted_side_by_side();

    const pair_settings& settings() const { return settings_; }

private:
    void count_up_to(long pairs);
    void count_from_frames(long pairs);
    bool count_side_by_side(long pairs);
    void count_one(int found1, int found2);
    void end_run(const pair_run_end& ended);
    // carried_into's answer where the counts hold it (`known`), without counting.
    bool counted_into(long step, std::pair<int, int>& carried, pair_run_end* ended, bool& known);

    std::string video_;
    pair_settings settings_;
    pair_found_source found_;
    pair_found_workers workers_;
    long side_by_side_ = 0;
    std::mutex counting_;  // held by the count in progress, the one that adds to the counts
    std::mutex mutex_;     // held to read or add to the counts below
    // After each pair counted: the counts it carries on.
    std::vector<std::pair<int, int>> carried_after_;
    bool run_ended_ = false;  // the whole run has no pair after the last counted
    pair_run_end ended_;
};
