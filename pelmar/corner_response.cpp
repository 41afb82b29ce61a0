#include "pelmar/corner_response.h"

#include "common/parallel.h"
#include "pelmar/largest_value.h"

#include <algorithm>
#include <vector>

// Why stripes of columns, when every value must be exactly what one call over
// the whole image gives: OpenCV sums each pixel's gradient products over its
// block with a running sum down every column, started at row 0. Stripes of
// rows would start those sums elsewhere and round differently; a stripe of
// columns runs each column's sum from row 0 as the whole image does. The
// responses that work stripes (block_response.h) write each stripe's columns
// in place; any other response is worked an image to a call.
namespace {

// Narrow enough to spread a frame's columns over the threads; a stripe's
// call then holds its gradients (8 bytes a pixel), 2.8 MB at 4K.
// Measured on one thread: 160 and 192 columns work a frame fastest at all
// three sizes; 128 a tenth to a fifth slower, 256 slower at 960 x 540.
constexpr int stripe_width = 160;
// A pixel's response takes some dozens of operations (gradients, their
// products, box sums): this weight sets its loop's work against the lighter
// loops' elements (see parallel_loop).
constexpr double work_per_pixel = 8;

struct stripe {
    int job;
    int first, last;  // columns
};

// Stripes of stripe_width columns, or each image whole.
std::vector<stripe> stripes_of(const corner_response_job* jobs, int count, bool in_stripes)
{
    std::vector<stripe> stripes;
    for (int j = 0; j < count; ++j) {
        const int columns = jobs[j].gray.cols;
        const int width = in_stripes ? stripe_width : std::max(1, columns);
        for (int c = 0; c < columns; c += width)
            stripes.push_back({j, c, std::min(columns, c + width)});
    }
    return stripes;
}

// Works one stripe and returns its largest value: a columns call works the
// stripe's columns alone, any other call the whole image.
double work_stripe(const corner_response_job& job, const stripe& st, const corner_columns_call& response)
{
    return response(job.gray, *job.response, cv::Range(st.first, st.last));
}

double work_stripe(const corner_response_job& job, const stripe&, const corner_response_call& response)
{
    cv::Mat out = *job.response;
    response(job.gray, out);
    return largest_value(out);
}

// Either kind of response, in stripes or each image whole, and the largest
// value of each image.
template <typename Call>
void respond(corner_response_job* jobs, int count, const Call& response, bool in_stripes)
{
    for (int j = 0; j < count; ++j)
        jobs[j].response->create(jobs[j].gray.size(), CV_32FC1);
    const std::vector<stripe> stripes = stripes_of(jobs, count, in_stripes);
    std::vector<double> strongest(stripes.size(), 0.0);
    const int total = static_cast<int>(stripes.size());
    double pixels = 0;
    for (int j = 0; j < count; ++j)
        pixels += static_cast<double>(jobs[j].gray.total());
    parallel_loop(cv::Range(0, total), [&](const cv::Range& range) {
        for (int s = range.start; s < range.end; ++s)
            strongest[s] = work_stripe(jobs[stripes[s].job], stripes[s], response);
    }, pixels * work_per_pixel);
    for (int j = 0; j < count; ++j)
        jobs[j].strongest = 0;
    for (size_t s = 0; s < stripes.size(); ++s) {
        double& top = jobs[stripes[s].job].strongest;
        top = s == 0 || stripes[s].job != stripes[s - 1].job ? strongest[s] : std::max(top, strongest[s]);
    }
}

}  // namespace

void corner_responses(corner_response_job* jobs, int count, const corner_response_call& response)
{
    respond(jobs, count, response, false);
}

void corner_responses(corner_response_job* jobs, int count, const corner_columns_call& response)
{
    respond(jobs, count, response, true);
}
