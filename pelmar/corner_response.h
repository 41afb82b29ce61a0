#pragma once

#include <opencv2/core.hpp>

// A corner response of OpenCV's (cv::cornerMinEigenVal, cv::cornerHarris)
// computed over an 8-bit gray image into a 32-bit float image of its size.
using corner_response_function = void (*)(const cv::Mat& gray, cv::Mat& response);

// One image to work: its gray pixels, where its response goes, and where the
// largest response value goes.
struct corner_response_job {
    cv::Mat gray;
    cv::Mat* response;
    double strongest;
};

// response(job.gray) into *job.response for each of count jobs, all worked
// together in column stripes on OpenCV's threads, and the largest value of
// each into job.strongest. Every value is bit for bit the one a single call
// over the whole image gives.
void corner_responses_in_stripes(corner_response_job* jobs, int count, corner_response_function response);
