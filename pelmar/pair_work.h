#pragma once

// One pair's work, from its two decoded frames to the step its windows show,
// for the pipeline's workers and for a pair worked alone on the caller's
// thread. Its corners are found with no bound on their number (as many as
// the arrays hold); the bound carried in from the pairs before then cuts
// them. The bound only cuts the list: the detector takes corners strongest
// first and keeps each that lies far enough from those kept before, so the
// first n it keeps with no bound are the n it keeps when asked for n.

#include <functional>
#include <utility>

#include <opencv2/core.hpp>

#include "pelmar/pair_pipeline.h"

// What a pair's work writes into besides its step: the second frame's gray
// image, the corners found with no bound, the detectors' buffers, and where
// measured the first frame's gray image before its marks and the measures'
// buffers. Reused from pair to pair.
struct pair_space {
    owned_image gray2;
    owned_image unmarked_gray1;
    pair_quality_space quality;
    corner_points found_corners1;
    corner_points found_corners2;
    corner_workspace work1;
    corner_workspace work2;
    // Where not null, the two frames' corner measures, kept by the caller:
    // taken from them where measured, measured into them otherwise.
    corner_measure* measures[2] = {nullptr, nullptr};
};

// Hooks into the work: frames_copied once the decoded frames are no longer
// read; stopping between stages (true: the pair is given up); counts(found1,
// found2), once the corners are found, gives the counts the pair keeps.
struct pair_hooks {
    std::function<void()> frames_copied;
    std::function<bool()> stopping;
    std::function<std::pair<int, int>(int found1, int found2)> counts;
};

// What a pair's work keeps besides what its windows show.
struct pair_keeping {
    // The pair's measures, in step.quality: worked on the gray images the
    // corners were found in, so the first is copied before it is marked (a
    // copy is a small part of the flow's cost, which would otherwise be
    // split around the marks).
    bool measures = false;
};

// Works the pair of frames frame1 and frame2 (8-bit blue-green-red, of size
// size) into step: its images, corners, counts and matches, and what
// keeping asks for. Returns false where stopping() gave it up.
bool work_pair_frames(const cv::Mat& frame1, const cv::Mat& frame2, CvSize size, const pair_settings& settings,
                      pair_step& step, pair_space& space, const pair_hooks& hooks, const pair_keeping& keeping = {});

// The corners the pair's two frames give with no bound, counted only: the
// gray images and the detections, no picture, map or match.
std::pair<int, int> count_pair_corners(const cv::Mat& frame1, const cv::Mat& frame2, const pair_settings& settings,
                                       owned_image& gray1, pair_space& space);
