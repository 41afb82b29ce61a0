/*
 * Turns two decoded frames into a finished step: gray images, corners cut to the counts the
 * caller's hook gives, marks, Harris map, matches and, where asked, measures. The order of the
 * stages is part of the result, because the marks are drawn into images that later stages read.
 * Counting alone shares the gray conversion and the detection and ends there. Both paths write
 * into the caller's pair_space, so one space serves one pair at a time.
 */
#include "pelmar/pair_work.h"

#include <algorithm>

#include "common/gray.h"
#include "pelmar/matcher.h"

namespace {

constexpr double mark_blue = 0.0;
constexpr double mark_green = 255.0;
constexpr double mark_red = 0.0;

CvSize size_of(const cv::Mat& m) { return cvSize(m.cols, m.rows); }

// Both frames' gray images and their corners with no bound, found together.
std::pair<int, int> detect_both(const IplImage* gray1, pair_space& space, const pair_settings& settings)
{
    int found1 = 0, found2 = 0;  // no bound: as many as the arrays hold
    // Each detection has its own workspace, output array and count. The arrays must already be
    // fitted to settings.max_corners, which both callers do first.
    const corner_request detections[] = {
        {gray1, &space.work1, space.found_corners1.data(), &found1, space.measures[0]},
        {space.gray2.get(), &space.work2, space.found_corners2.data(), &found2, space.measures[1]},
    };
    detect_corners_together(detections, 2, settings);
    return {found1, found2};
}

}  // namespace

// hooks.stopping and hooks.counts must be set, since calling an empty std::function throws; only
// frames_copied may be left empty. After a false return, step is only partly filled.
bool work_pair_frames(const cv::Mat& frame1, const cv::Mat& frame2, CvSize size, const pair_settings& settings,
                      pair_step& step, pair_space& space, const pair_hooks& hooks, const pair_keeping& keeping)
{
    fit_pair_image(step.frames, size);
    fit_image(step.gray1, size, IPL_DEPTH_8U, 1);
    fit_image(space.gray2, size, IPL_DEPTH_8U, 1);
    fit_image(step.harris_map, size, IPL_DEPTH_32F, 1);
    for (corner_points* c : {&step.corners1, &step.corners2, &space.found_corners1, &space.found_corners2})
        c->fit(settings.max_corners);
    copy_pixels(frame1, &step.frames.ramec1);
    copy_pixels(frame2, &step.frames.ramec2);
    // From here on the work reads the copies in step.frames, so the caller may reuse the decoded
    // frames' buffers while detection is still to come.
    if (hooks.frames_copied)
        hooks.frames_copied();
    to_gray_into(&step.frames.ramec1, step.gray1.get());
    to_gray_into(&step.frames.ramec2, space.gray2.get());
    // A run being closed drops this pair: it stops between stages.
    if (hooks.stopping())
        return false;
    const auto [found1, found2] = detect_both(step.gray1.get(), space, settings);
    if (hooks.stopping())
        return false;

    // The counts must not exceed those found, as the copies below take that many from the front of
    // each list. Keeping 280 of 320 drops the last 40, the weakest.
    std::tie(step.pocet_rohu, step.pocet_rohu_1) = hooks.counts(found1, found2);
    std::copy(space.found_corners1.data(), space.found_corners1.data() + step.pocet_rohu, step.corners1.data());
    std::copy(space.found_corners2.data(), space.found_corners2.data() + step.pocet_rohu_1, step.corners2.data());
    // Marking overwrites pixels of step.gray1 in place, so this is the last point where it can be
    // copied unmarked; space.gray2 gets no marks and needs no copy.
    if (keeping.measures) {
        fit_image(space.unmarked_gray1, size, IPL_DEPTH_8U, 1);
        cvCopy(step.gray1.get(), space.unmarked_gray1.get());
    }
    mark_corners_gray(step.gray1.get(), step.corners1, &step.pocet_rohu);
    mark_corners_color(&step.frames.ramec1, step.corners1, &step.pocet_rohu, mark_blue, mark_green, mark_red);
    mark_corners_color(&step.frames.ramec2, step.corners2, &step.pocet_rohu_1, mark_blue, mark_green, mark_red);
    if (hooks.stopping())
        return false;
    // The map is worked from the marked gray image, so moving this call above the marking would
    // change its responses.
    compute_harris_map(step.gray1.get(), step.harris_map.get(), settings);
    if (hooks.stopping())
        return false;
    match_corners(step.gray1.get(), space.gray2.get(), &step.frames.ramec1, &step.frames.ramec2, step.corners1,
                  step.corners2, settings.match_tolerance, step.pocet_rohu, step.pocet_rohu_1, settings.patch_size,
                  &step.matches);
    // Without measures the step is complete once matched, so a stop is asked about again only when
    // the flow is still to run.
    if (keeping.measures) {
        if (hooks.stopping())
            return false;
        // The counts are the ones the matcher was given, which keeps the matches' indices within
        // the corners measured.
        step.quality = measure_pair_quality(cv::cvarrToMat(space.unmarked_gray1.get()),
                                            cv::cvarrToMat(space.gray2.get()), step.corners1.data(), step.pocet_rohu,
                                            step.corners2.data(), step.pocet_rohu_1, step.matches, space.quality);
    }
    return true;
}

// Gives the same two counts that work_pair_frames passes to hooks.counts for these frames and
// settings. The first gray image comes from the caller because there is no step to hold it.
std::pair<int, int> count_pair_corners(const cv::Mat& frame1, const cv::Mat& frame2, const pair_settings& settings,
                                       owned_image& gray1, pair_space& space)
{
    fit_image(gray1, size_of(frame1), IPL_DEPTH_8U, 1);
    fit_image(space.gray2, size_of(frame2), IPL_DEPTH_8U, 1);
    for (corner_points* c : {&space.found_corners1, &space.found_corners2})
        c->fit(settings.max_corners);
    // The gray images straight from the decoded frames: the same bytes the
    // pair image's copies would give.
    IplImage decoded1 = cvIplImage(frame1);
    // Only a header over the frame's own pixels, so the frame must outlive the conversion below.
    IplImage decoded2 = cvIplImage(frame2);
    to_gray_into(&decoded1, gray1.get());
    to_gray_into(&decoded2, space.gray2.get());
    return detect_both(gray1.get(), space, settings);
}
