#pragma once

#include <functional>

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

// A response of any block size and aperture, with what it takes beside the
// images (k, the border).
using corner_response_call = std::function<void(const cv::Mat& gray, cv::Mat& response)>;

// Whether stripes give a response of this block size and Sobel aperture bit
// for bit: shown for 3 and 3, the viewer's. Other sizes sum their blocks
// otherwise (OpenCV runs longer box sums along each row, from its first
// column) and reach past the margins.
bool stripes_exact_for(int block_size, int aperture);

// response(job.gray) for each job, as corner_responses_in_stripes does it
// where in_stripes, else each image in one call, the images worked side by
// side: every value is then the one a single call gives by construction.
void corner_responses(corner_response_job* jobs, int count, const corner_response_call& response, bool in_stripes);
