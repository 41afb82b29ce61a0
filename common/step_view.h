#pragma once

// What a window shows of a viewer's step: the window's name and the image
// the step gives it (the step's own, lent while the step is).

#include <opencv2/core/core_c.h>

template <class Step>
struct step_view {
    const char* window;
    const IplImage* (*image)(const Step& step);
};
