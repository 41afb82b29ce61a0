#pragma once

// The corner viewer's work, from the video to what its windows show, one
// pair at a time. The viewer, the export tool and the benchmarks all run it.

#include <string>
#include <vector>

#include <opencv2/core/core_c.h>

#include "common/image.h"
#include "pelmar/corners.h"
#include "pelmar/matcher.h"
#include "pelmar/pair_image.h"

enum class pair_outcome {
    shown,            // a pair to show
    no_frame,         // no frame at the start of a pair: the run ends with "neni ramec"
    no_second_frame,  // the pair has no second frame: the run ends without a word
};

// One pair as the viewer shows it, and what was found in it. Its images are
// its own and are reused from pair to pair.
struct pair_step {
    pair_outcome outcome = pair_outcome::no_frame;
    std::string error_line;   // for standard error before the run ends, or empty
    long first_frame = 0;     // position of the pair's first frame in the video, from 0
    pair_image frames;        // ramec1 and ramec2, marked and circled, side by side
    owned_image gray1;        // the first frame's gray image, with white corner marks
    owned_image harris_map;   // 32-bit float, 0 and 255
    CvPoint2D32f corners1[corner_capacity];
    CvPoint2D32f corners2[corner_capacity];
    int pocet_rohu = 0;
    int pocet_rohu_1 = 0;
    std::vector<corner_match> matches;  // in the order their circles were drawn
};

struct pair_pipeline;

// Opens the video at video_path. The caller closes the pipeline.
pair_pipeline* open_pair_pipeline(const char* video_path);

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

void close_pair_pipeline(pair_pipeline* pipeline);
