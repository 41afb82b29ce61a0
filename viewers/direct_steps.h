#pragma once

// A video opened once for steps reached directly, of either viewer and with
// any settings: step K is exactly the K-th step of the whole run with those
// settings (the same frames, numbered as in the whole run, windows, corners,
// matches, votes and lines), worked on the calling thread, OpenCV's loops
// spread over the threads. The frames come from one frame seeker
// (common/frame_seeker.h), which keeps the last frames it decoded: the same
// step again with other settings decodes nothing. The corner viewer's counts
// carried into step K come from the video's index for the detection settings
// (pelmar/pair_counts.h), one index kept per set of them.
//
// Cost: a line-viewer step decodes from the key frame before its frame; a
// corner-viewer step its two frames likewise, but the first step at K under
// a set of detection settings first counts the corners of every pair before
// K (decoding the whole video up to it), which later steps reuse.
//
// Calls may come from any threads at once.

#include <memory>
#include <string>

#include "pelmar/pair_pipeline.h"
#include "sudrik/line_pipeline.h"

struct viewer_video;

// Opens the video at path (as the viewers open it: a regular file only, by
// its own name), indexing its packets. Never null; a video that cannot be
// read gives steps that say so.
viewer_video* open_viewer_video(const char* path);

// The path `video` was opened at.
const std::string& viewer_video_path(const viewer_video* video);

// Frames a sequential read of the video gives.
long viewer_video_frames(viewer_video* video);

// The same where it is known without decoding the video (see
// known_frame_count in common/frame_seeker.h), else -1 with `why` saying
// why not.
long viewer_video_known_frames(viewer_video* video, std::string& why);

// Works step `step` (from 1) of the line viewer with `settings` into `out`,
// keeping the vote table's counted rows where `keep_votes`, and its measures
// where `with_measures`, as a whole run's: `stable` compares with the lines of
// the step before, worked here too from the frame before, which the seeker
// keeps (a step asked again decodes nothing). False where the whole run has
// no such step: `out` then says how the run ends (shown false, its run_end,
// and in frames_read the frames a whole run reads). Settings out of range, or
// a step before 1, throw std::invalid_argument.
bool sudrik_step_at(viewer_video* video, long step, const line_settings& settings, bool keep_votes,
                    line_step& out, bool with_measures = false);

// Works step `step` (from 1) of the corner viewer with `settings` into `out`,
// and its measures where `with_measures`. False where the whole run has no
// such step: `out` then says how the run ends, as the pipeline's last step
// does. Settings out of range, or a step before 1, throw
// std::invalid_argument.
bool pelmar_step_at(viewer_video* video, long step, const pair_settings& settings, pair_step& out,
                    bool with_measures = false);

// The video's index of carried counts for the detection settings of
// `settings`, made where there is none yet. The video keeps the indexes of
// the last few detection settings used; a dropped one is counted again when
// asked for. For opening a pipeline at a later step (open_pair_pipeline)
// without counting again.
std::shared_ptr<pair_count_index> viewer_video_counts(viewer_video* video, const pair_settings& settings);

// Closes the video; nothing may be under way on it.
void close_viewer_video(viewer_video* video);
