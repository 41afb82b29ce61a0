/*
 * Both forms convert through one cvCvtColor call, so a new image and a reused one get equal
 * pixels.
 */
#include "common/gray.h"

#include <opencv2/imgproc/imgproc_c.h>

IplImage* to_gray(const IplImage* frame)
{
    IplImage* gray = cvCreateImage(cvSize(frame->width, frame->height), IPL_DEPTH_8U, 1);
    to_gray_into(frame, gray);
    return gray;
}

void to_gray_into(const IplImage* frame, IplImage* gray) { cvCvtColor(frame, gray, CV_RGB2GRAY); }
