#pragma once

// The viewers' walk through their steps: while a step is on screen the next
// is worked on another thread (common/work_ahead.h); each step is shown in
// its windows, each window followed by its status bar, and held until a
// key; Esc ends the run.

#include <cstddef>
#include <string>

#include <opencv2/highgui/highgui_c.h>

#include "common/status_bar.h"
#include "common/step_view.h"
#include "common/work_ahead.h"

constexpr int step_wait_forever = 0;
constexpr int step_esc_key = 27;

// Creates the windows, in the order given.
template <size_t windows>
void create_step_windows(const char* const (&names)[windows])
{
    for (const char* window : names)
        cvNamedWindow(window, CV_WINDOW_AUTOSIZE);
}

// work(step) works the next step into step (the pipeline's work_next_...);
// shown(step) says whether it is one to show; status(window, step) is the
// window's status bar; ended(step) says how the run ended, at the first
// step not shown.
template <class Step, size_t windows, class Work, class Shown, class Status, class Ended>
void walk_steps(const step_view<Step> (&views)[windows], Work work, Shown shown, Status status, Ended ended)
{
    work_ahead<Step> ahead(work);
    for (;;) {
        const Step& step = ahead.next();
        if (!shown(step)) {
            ended(step);
            return;
        }
        for (const step_view<Step>& view : views) {
            cvShowImage(view.window, view.image(step));
            show_status(view.window, status(view.window, step));
        }
        ahead.release();
        if ((cvWaitKey(step_wait_forever) & 0xFF) == step_esc_key)
            return;
    }
}
