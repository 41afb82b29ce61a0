#include "pelmar/corner_response.h"

#include "common/parallel.h"
#include "pelmar/largest_value.h"

#include <algorithm>
#include <vector>

// Why stripes of columns, and why these sizes, when every value must be
// exactly what one call over the whole image gives:
// - OpenCV sums each pixel's gradient products over its 3 x 3 block with a
//   running sum down every column, started at row 0. Stripes of rows would
//   start those sums elsewhere and round differently; a stripe of columns
//   runs each column's sum from row 0 as the whole image does.
// - Each stripe is worked with margin columns on both sides, so gradients and
//   sums at its own edge columns see their real neighbours; the margins are
//   then dropped.
// - The response's last step runs over a stripe as one long row, vectorised,
//   and its last few elements (fewer than 16) are computed otherwise: for
//   Harris in double precision. With stripes starting on multiples of 16
//   columns and margins of 16, those elements are margin, or, in the last
//   stripe, the same pixels that the whole image computes that way.
namespace {

constexpr int alignment = 16;
constexpr int margin = alignment;
// OpenCV's working buffers for a stripe take 20 bytes a pixel; stripes this
// narrow, worked by at most max_tasks threads at once, keep them to some
// 130 MB at 3840 x 2160 however many processors there are.
constexpr int stripe_width = 8 * alignment;
constexpr int max_tasks = 16;
// A pixel's response takes some dozens of operations (gradients, their
// products, box sums): a weight against the lighter loops' elements.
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

void work_stripe(const corner_response_job* jobs, const stripe& st, const corner_response_call& response,
                 cv::Mat& worked, double* strongest)
{
    const cv::Mat& gray = jobs[st.job].gray;
    cv::Mat out = jobs[st.job].response->colRange(st.first, st.last);
    if (st.first == 0 && st.last == gray.cols) {
        response(gray, out);
    } else {
        const int from = std::max(0, st.first - margin);
        const int to = std::min(gray.cols, st.last + margin);
        response(gray.colRange(from, to), worked);
        worked.colRange(st.first - from, st.last - from).copyTo(out);
    }
    *strongest = largest_value(out);
}

}  // namespace

void corner_responses_in_stripes(corner_response_job* jobs, int count, corner_response_function response)
{
    corner_responses(jobs, count, response, true);
}

bool stripes_exact_for(int block_size, int aperture) { return block_size == 3 && aperture == 3; }

void corner_responses(corner_response_job* jobs, int count, const corner_response_call& response, bool in_stripes)
{
    for (int j = 0; j < count; ++j)
        jobs[j].response->create(jobs[j].gray.size(), CV_32FC1);
    const std::vector<stripe> stripes = stripes_of(jobs, count, in_stripes);
    std::vector<double> strongest(stripes.size(), 0.0);
    const int total = static_cast<int>(stripes.size());
    const int tasks = std::min({total, max_tasks, loop_threads()});
    double pixels = 0;
    for (int j = 0; j < count; ++j)
        pixels += static_cast<double>(jobs[j].gray.total());
    // Task t works stripes t, t + tasks, t + 2 tasks, ... one after another.
    parallel_loop(cv::Range(0, tasks), [&](const cv::Range& range) {
        cv::Mat worked;
        for (int t = range.start; t < range.end; ++t)
            for (int s = t; s < total; s += tasks)
                work_stripe(jobs, stripes[s], response, worked, &strongest[s]);
    }, pixels * work_per_pixel);
    for (int j = 0; j < count; ++j)
        jobs[j].strongest = 0;
    for (size_t s = 0; s < stripes.size(); ++s) {
        double& top = jobs[stripes[s].job].strongest;
        top = s == 0 || stripes[s].job != stripes[s - 1].job ? strongest[s] : std::max(top, strongest[s]);
    }
}
