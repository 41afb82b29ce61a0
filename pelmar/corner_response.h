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

// A corner response of OpenCV's (cv::cornerMinEigenVal, cv::cornerHarris)
// of any block size and aperture, with what it takes beside the images (k,
// the border), computed over an 8-bit gray image into a 32-bit float image
// of its size.
using corner_response_call = std::function<void(const cv::Mat& gray, cv::Mat& response)>;

// response(job.gray) into *job.response for each of count jobs, the images
// worked side by side, each in one call, and the largest value of each into
// job.strongest.
void corner_responses(corner_response_job* jobs, int count, const corner_response_call& response);

// A response that writes the given columns of the whole image's response in
// place, each the value one call over the whole image gives it, and returns
// their largest value (as block_response.h's do).
using corner_columns_call = std::function<double(const cv::Mat& gray, cv::Mat& response, cv::Range columns)>;

// Likewise, each image in stripes of columns worked side by side on OpenCV's
// threads, each written in place.
void corner_responses(corner_response_job* jobs, int count, const corner_columns_call& response);
