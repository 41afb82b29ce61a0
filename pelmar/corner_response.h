#pragma once

#include <functional>

#include <opencv2/core.hpp>

// One image to work: its gray pixels, where its response goes, and where the
// largest response value goes.
struct corner_response_job {
    cv::Mat gray;
    cv::Mat* response;
    double strongest;
};

// A call of one of OpenCV's corner responses (cv::cornerMinEigenVal,
// cv::cornerHarris), of any block size and aperture, with its other arguments
// (k, the border) bound in: it computes the response of an 8-bit gray image
// into a 32-bit float image of its size.
using corner_response_call = std::function<void(const cv::Mat& gray, cv::Mat& response)>;

// For each of the `count` jobs, computes `response(job.gray)` into
// `*job.response` and its largest value into `job.strongest`. The images are
// worked side by side, each in one call.
void corner_responses(corner_response_job* jobs, int count, const corner_response_call& response);

// A response that writes the given columns of the whole image's response in
// place, each the value one call over the whole image gives it, and returns
// their largest value (as block_response.h's do).
using corner_columns_call = std::function<double(const cv::Mat& gray, cv::Mat& response, cv::Range columns)>;

// The same, but each image is cut in stripes of columns, worked side by side
// on OpenCV's threads, each stripe written in place.
void corner_responses(corner_response_job* jobs, int count, const corner_columns_call& response);
