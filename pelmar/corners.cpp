#include "pelmar/corners.h"

#include "common/parallel.h"

#include <algorithm>
#include <cstring>
#include <queue>

#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/imgproc_c.h>

#include "pelmar/block_response.h"
#include "pelmar/corner_response.h"

namespace {

// The good-features detector's Sobel aperture, which the settings leave as
// OpenCV's default.
constexpr int gradient_aperture = 3;
// The block size (with gradient_aperture) whose measures block_response.h works.
constexpr int exact_block = 3;
// Below this minimum distance OpenCV's detector keeps every candidate, with
// no distance test.
constexpr double least_tested_distance = 1.0;

constexpr int mark_radius = 3;
constexpr int mark_thickness = 1;
constexpr int line_type = 8;
constexpr int shift = 0;
constexpr unsigned char white = 255;

constexpr double harris_map_max = 255.0;

// The byte row `y` of an image, truncated toward zero: a corner's y gives its
// row, and its x, truncated likewise, its column.
unsigned char* row_of(IplImage* image, float y)
{
    return reinterpret_cast<unsigned char*>(image->imageData)
           + static_cast<long>(static_cast<int>(y)) * image->widthStep;
}

// The detector's measure where block_response.h works it (blocks of
// exact_block), in stripes.
corner_columns_call exact_detector_measure(const pair_settings& s)
{
    if (!s.use_harris)
        return [](const cv::Mat& gray, cv::Mat& response, cv::Range columns) {
            return min_eigen_3x3(gray, response, cv::BORDER_DEFAULT, columns);
        };
    return [k = s.detector_k](const cv::Mat& gray, cv::Mat& response, cv::Range columns) {
        return harris_3x3(gray, response, k, cv::BORDER_DEFAULT, columns);
    };
}

// The detector's measure otherwise, as OpenCV's detector calls it (its default border).
corner_response_call detector_measure(const pair_settings& s)
{
    if (!s.use_harris)
        return [block = s.block_size](const cv::Mat& gray, cv::Mat& response) {
            cv::cornerMinEigenVal(gray, response, block, gradient_aperture);
        };
    return [block = s.block_size, k = s.detector_k](const cv::Mat& gray, cv::Mat& response) {
        cv::cornerHarris(gray, response, block, gradient_aperture, k);
    };
}

// A candidate as one number that orders candidates as the detector does:
// stronger first, and among equal measures the later pixel first. The high
// half is the measure's bits made to order as the float does, the low half
// the pixel's index in row-major order.
std::uint64_t candidate_key(float value, int index)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    bits = (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
    return (static_cast<std::uint64_t>(bits) << 32) | static_cast<std::uint32_t>(index);
}

int candidate_index(std::uint64_t key) { return static_cast<int>(key & 0xFFFFFFFFu); }

// The detector cuts its measure by the quality level, each value at or below
// the level to zero, as cv::threshold's THRESH_TOZERO does with the level
// rounded to float; the search reads the measure as so cut, without writing
// it out.
float cut(float v, float level) { return v > level ? v : 0.0f; }

// Most of a cut measure is zero: the search passes over runs of this many
// values at or below the level at once.
constexpr int below_run = 8;

bool none_above(const float* values, float level)
{
    bool above = false;
    for (int i = 0; i < below_run; ++i)
        above |= values[i] > level;
    return !above;
}

// Bands of rows per image for the candidate search.
int band_count(int rows) { return std::max(1, std::min(rows, 4 * loop_threads())); }

// A candidate is an inner pixel whose cut measure is not zero and is the
// largest of its 3 x 3 block. The rows of every image are cut in bands, one
// candidate list each, all worked in one parallel loop; each list is sorted
// strongest first.
void collect_candidates(const corner_request* requests, const cv::Mat* const* measures, const float* levels,
                        int count)
{
    struct band {
        const cv::Mat* eig;
        float level;
        std::vector<std::uint64_t>* list;
        int first, last;  // rows
    };
    std::vector<band> bands;
    double pixels = 0;
    for (int r = 0; r < count; ++r) {
        const cv::Mat& eig = *measures[r];
        pixels += static_cast<double>(eig.total());
        const int n = band_count(eig.rows);
        requests[r].work->candidates.resize(n);
        for (int b = 0; b < n; ++b)
            bands.push_back({&eig, levels[r], &requests[r].work->candidates[b], std::max(1, eig.rows * b / n),
                             std::min(eig.rows - 1, eig.rows * (b + 1) / n)});
    }
    parallel_loop(cv::Range(0, static_cast<int>(bands.size())), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b) {
            const cv::Mat& eig = *bands[b].eig;
            const float level = bands[b].level;
            std::vector<std::uint64_t>& list = *bands[b].list;
            list.clear();
            for (int y = bands[b].first; y < bands[b].last; ++y) {
                const float* above = eig.ptr<float>(y - 1);
                const float* row = eig.ptr<float>(y);
                const float* below = eig.ptr<float>(y + 1);
                for (int x = 1; x < eig.cols - 1; ++x) {
                    if (x + below_run <= eig.cols - 1 && none_above(row + x, level)) {
                        x += below_run - 1;
                        continue;
                    }
                    const float v = cut(row[x], level);
                    if (v == 0)
                        continue;
                    if (v >= cut(above[x - 1], level) && v >= cut(above[x], level) && v >= cut(above[x + 1], level)
                        && v >= cut(row[x - 1], level) && v >= cut(row[x + 1], level)
                        && v >= cut(below[x - 1], level) && v >= cut(below[x], level)
                        && v >= cut(below[x + 1], level))
                        list.push_back(candidate_key(v, y * eig.cols + x));
                }
            }
            std::sort(list.begin(), list.end(), std::greater<std::uint64_t>());
        }
    }, pixels);
}

// Takes the candidates strongest first, merging the sorted lists, and keeps
// each one that lies at least `min_distance` from every corner kept before it,
// until `max_corners` are kept. Corners are looked up in a grid of cells of
// `min_distance` pixels, rounded, as the detector does; a cell wider than the
// image is cut to the image's larger side, which holds what a grid of one cell
// does and keeps the sizes in range. A distance below 1 keeps every candidate,
// as the detector does.
int select_corners(const std::vector<std::vector<std::uint64_t>>& lists, int width, int height,
                   int max_corners, double min_distance, CvPoint2D32f* corners)
{
    using head = std::pair<std::uint64_t, size_t>;  // key, list
    std::priority_queue<head> heads;
    std::vector<size_t> next(lists.size(), 0);
    for (size_t l = 0; l < lists.size(); ++l)
        if (!lists[l].empty())
            heads.push({lists[l][0], l});

    const bool tested = min_distance >= least_tested_distance;
    const int widest = std::max(width, height);
    const int cell = !tested ? 1 : min_distance >= widest ? widest : cvRound(min_distance);
    const int grid_width = (width + cell - 1) / cell;
    const int grid_height = (height + cell - 1) / cell;
    std::vector<std::vector<cv::Point2f>> grid(static_cast<size_t>(grid_width) * grid_height);
    const double min_distance_squared = min_distance * min_distance;

    int count = 0;
    while (!heads.empty() && count < max_corners) {
        const auto [key, l] = heads.top();
        heads.pop();
        if (++next[l] < lists[l].size())
            heads.push({lists[l][next[l]], l});
        const int index = candidate_index(key);
        const int y = index / width, x = index % width;
        const int cx = x / cell, cy = y / cell;
        bool good = tested;
        for (int gy = std::max(0, cy - 1); good && gy <= std::min(grid_height - 1, cy + 1); ++gy)
            for (int gx = std::max(0, cx - 1); good && gx <= std::min(grid_width - 1, cx + 1); ++gx)
                for (const cv::Point2f& kept : grid[static_cast<size_t>(gy) * grid_width + gx]) {
                    const float dx = x - kept.x, dy = y - kept.y;
                    if (dx * dx + dy * dy < min_distance_squared) {
                        good = false;
                        break;
                    }
                }
        if (!tested) {
            corners[count++] = cvPoint2D32f(x, y);
            continue;
        }
        if (!good)
            continue;
        grid[static_cast<size_t>(cy) * grid_width + cx].push_back(
            cv::Point2f(static_cast<float>(x), static_cast<float>(y)));
        corners[count++] = cvPoint2D32f(x, y);
    }
    return count;
}

}  // namespace

void detect_corners(const IplImage* gray, corner_workspace& work, CvPoint2D32f* corners, int* count,
                    const pair_settings& settings)
{
    const corner_request request = {gray, &work, corners, count};
    detect_corners_together(&request, 1, settings);
}

bool same_corner_measure(const pair_settings& a, const pair_settings& b)
{
    return a.block_size == b.block_size && a.use_harris == b.use_harris
           && (!a.use_harris || a.detector_k == b.detector_k);
}

void detect_corners_together(const corner_request* requests, int count, const pair_settings& settings)
{
    // First the measures not yet measured, each into the request's measure or
    // else into its workspace; then the candidates of each measure, cut by the
    // quality level, into the request's workspace.
    std::vector<corner_response_job> jobs;
    std::vector<int> measured_request;
    for (int r = 0; r < count; ++r) {
        corner_measure* m = requests[r].measure;
        if (m != nullptr && m->measured)
            continue;
        jobs.push_back({cv::cvarrToMat(requests[r].gray), m != nullptr ? &m->response : &requests[r].work->eig, 0.0});
        measured_request.push_back(r);
    }
    const int measured = static_cast<int>(jobs.size());
    if (measured > 0 && settings.block_size == exact_block)
        corner_responses(jobs.data(), measured, exact_detector_measure(settings));
    else if (measured > 0)
        corner_responses(jobs.data(), measured, detector_measure(settings));
    std::vector<double> strongest(static_cast<size_t>(count), 0.0);
    for (size_t j = 0; j < jobs.size(); ++j) {
        const int r = measured_request[j];
        strongest[static_cast<size_t>(r)] = jobs[j].strongest;
        if (corner_measure* m = requests[r].measure) {
            m->strongest = jobs[j].strongest;
            m->measured = true;
        }
    }
    std::vector<const cv::Mat*> measures(static_cast<size_t>(count));
    std::vector<float> levels(static_cast<size_t>(count));
    for (int r = 0; r < count; ++r) {
        const corner_measure* m = requests[r].measure;
        measures[r] = m != nullptr ? &m->response : &requests[r].work->eig;
        levels[r] = static_cast<float>((m != nullptr ? m->strongest : strongest[static_cast<size_t>(r)])
                                       * settings.quality_level);
    }
    collect_candidates(requests, measures.data(), levels.data(), count);
    double candidates = 0;
    for (int r = 0; r < count; ++r)
        for (const auto& list : requests[r].work->candidates)
            candidates += static_cast<double>(list.size());
    parallel_loop(cv::Range(0, count), [&](const cv::Range& range) {
        for (int r = range.start; r < range.end; ++r) {
            // The detector writes every corner it finds: an unbounded request
            // could run past the array, so "no bound" means the bound the
            // array is made for.
            const corner_request& q = requests[r];
            const int wanted = *q.count == 0 ? settings.max_corners : *q.count;
            const cv::Mat gray = cv::cvarrToMat(q.gray);
            *q.count = select_corners(q.work->candidates, gray.cols, gray.rows, wanted, settings.min_distance,
                                      q.corners);
        }
    }, candidates);
}

void mark_corners_gray(IplImage* image, const CvPoint2D32f* corners, const int* count)
{
    for (int i = 0; i < *count; ++i)
        row_of(image, corners[i].y)[static_cast<int>(corners[i].x)] = white;
}

void mark_corners_color(IplImage* image, const CvPoint2D32f* corners, const int* count,
                        double blue, double green, double red)
{
    const CvScalar color = cvScalar(blue, green, red, 0);
    for (int i = 0; i < *count; ++i) {
        const CvPoint center = cvPoint(static_cast<int>(corners[i].x),
                                       static_cast<int>(corners[i].y));
        unsigned char* pixel = row_of(image, corners[i].y) + 3 * center.x;
        pixel[0] = 0;
        pixel[1] = 255;
        pixel[2] = 0;
        cvCircle(image, center, mark_radius, color, mark_thickness, line_type, shift);
    }
}

void compute_harris_map(const IplImage* gray, IplImage* harris_map, const pair_settings& s)
{
    cv::Mat map = cv::cvarrToMat(harris_map);
    corner_response_job job = {cv::cvarrToMat(gray), &map, 0.0};
    if (s.harris_block_size == exact_block && s.harris_aperture == gradient_aperture)
        corner_responses(&job, 1, [k = s.harris_k](const cv::Mat& image, cv::Mat& response, cv::Range columns) {
            return harris_3x3(image, response, k, cv::BORDER_REPLICATE, columns);
        });
    else
        corner_responses(&job, 1, [&s](const cv::Mat& image, cv::Mat& response) {
            cv::cornerHarris(image, response, s.harris_block_size, s.harris_aperture, s.harris_k,
                             cv::BORDER_REPLICATE);
        });
    cv::threshold(map, map, s.harris_threshold, harris_map_max, cv::THRESH_BINARY_INV);
}

void compute_harris_map(const IplImage* gray, IplImage* harris_map, double threshold)
{
    pair_settings viewer;
    viewer.harris_threshold = threshold;
    compute_harris_map(gray, harris_map, viewer);
}
