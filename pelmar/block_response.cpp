#include "pelmar/block_response.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace {

constexpr int aperture = 3;
constexpr int block = 3;
// OpenCV scales an 8-bit image's gradients by 1 / (2^(aperture - 1) * block * 255).
constexpr double gradient_scale = 1.0 / (double(1 << (aperture - 1)) * block * 255.0);
constexpr int products = 3;  // dx dx, dx dy, dy dy

// One row of box sums along the row, each product in a plane of its own.
struct row_sums {
    std::vector<double> plane[products];
};

struct buffers {
    cv::Mat dx, dy;
    std::vector<float> product[products];  // one gradient row's products, with a border element each side
    row_sums rows[block];                  // the row sums of three source rows, by row modulo 3
    std::vector<double> column[products];  // the running sums down each column
    std::vector<float> summed[products];   // one output row's block sums
};

// The products of one row's gradients, as OpenCV forms them in float, with
// the columns beyond each end as the border gives them.
void products_of_row(const float* dx, const float* dy, int width, int border, buffers& b)
{
    float* p0 = b.product[0].data() + 1;
    float* p1 = b.product[1].data() + 1;
    float* p2 = b.product[2].data() + 1;
    for (int x = 0; x < width; ++x) {
        p0[x] = dx[x] * dx[x];
        p1[x] = dx[x] * dy[x];
        p2[x] = dy[x] * dy[x];
    }
    const int left = cv::borderInterpolate(-1, width, border);
    const int right = cv::borderInterpolate(width, width, border);
    for (float* p : {p0, p1, p2}) {
        p[-1] = p[left];
        p[width] = p[right];
    }
}

// Each element the sum of itself and its two neighbours, in double, added
// left to right as OpenCV's row sum does.
__attribute__((target_clones("avx512f", "avx2", "default"))) void sum_along_row(const float* __restrict p,
                                                                              double* __restrict out, int width)
{
    for (int x = 0; x < width; ++x)
        out[x] = (static_cast<double>(p[x]) + static_cast<double>(p[x + 1])) + static_cast<double>(p[x + 2]);
}

// A source row's row sums into their place in the ring of three.
void sum_row(int y, int width, int border, buffers& b)
{
    const int source = cv::borderInterpolate(y, b.dx.rows, border);
    products_of_row(b.dx.ptr<float>(source), b.dy.ptr<float>(source), width, border, b);
    row_sums& r = b.rows[(y + block) % block];
    for (int k = 0; k < products; ++k)
        sum_along_row(b.product[k].data(), r.plane[k].data(), width);
}

// One output row: each column's running sum plus the row below gives the
// block sum, and the row above leaves the sum, as OpenCV's column sum does.
__attribute__((target_clones("avx512f", "avx2", "default"))) void sum_down_column(
    double* __restrict column, const double* __restrict below, const double* __restrict above,
    float* __restrict out, int width)
{
    for (int x = 0; x < width; ++x) {
        const double s = column[x] + below[x];
        out[x] = static_cast<float>(s);
        column[x] = s - above[x];
    }
}

// The smaller eigenvalue of each block's gradient matrix, in float, in
// OpenCV's order of operations.
__attribute__((target_clones("avx512f", "avx2", "default"))) void smaller_eigenvalues(
    const float* __restrict aa, const float* __restrict ab, const float* __restrict bb, float* __restrict out,
    int width)
{
    for (int x = 0; x < width; ++x) {
        const float a = aa[x] * 0.5f;
        const float b = ab[x];
        const float c = bb[x] * 0.5f;
        const float t = a - c;
        out[x] = (a + c) - std::sqrt(t * t + b * b);
    }
}

// Harris's response of each block, as OpenCV's code forms it. Its loop over a
// run of elements takes them eight at a time with AVX where the processor has
// it, forming k (a + c)^2 as k ((a + c)(a + c)); the rest four at a time,
// as (k (a + c))(a + c); both in float with k rounded to float; and the last
// (fewer than four) one at a time in double. The run is the whole response
// where the image and its block sums are stored without gaps between rows
// (always, for the sums), else each row.
constexpr int wide_elements = 8;
constexpr int narrow_elements = 4;

__attribute__((target_clones("avx512f", "avx2", "default"))) void harris_wide(
    const float* __restrict aa, const float* __restrict ab, const float* __restrict bb, float k,
    float* __restrict out, long from, long to)
{
    for (long x = from; x < to; ++x) {
        const float ac = aa[x] + bb[x];
        out[x] = (aa[x] * bb[x] - ab[x] * ab[x]) - k * (ac * ac);
    }
}

void harris_narrow(const float* aa, const float* ab, const float* bb, float k, float* out, long from, long to)
{
    for (long x = from; x < to; ++x) {
        const float ac = aa[x] + bb[x];
        out[x] = (aa[x] * bb[x] - ab[x] * ab[x]) - (k * ac) * ac;
    }
}

void harris_in_double(const float* aa, const float* ab, const float* bb, double k, float* out, long from, long to)
{
    for (long x = from; x < to; ++x) {
        const float a = aa[x], b = ab[x], c = bb[x];
        out[x] = static_cast<float>(a * c - b * b - k * (a + c) * (a + c));
    }
}

// The three block sums of every pixel, row by row down the image, each row's
// handed to finish(summed sums of the row, y).
template <typename Finish>
void block_sums(const cv::Mat& gray, int border, buffers& b, Finish finish)
{
    cv::Sobel(gray, b.dx, CV_32F, 1, 0, aperture, gradient_scale, 0, border);
    cv::Sobel(gray, b.dy, CV_32F, 0, 1, aperture, gradient_scale, 0, border);
    const int width = gray.cols;
    const int height = gray.rows;
    for (int k = 0; k < products; ++k) {
        b.product[k].resize(static_cast<size_t>(width) + 2);
        b.column[k].assign(static_cast<size_t>(width), 0.0);
        b.summed[k].resize(static_cast<size_t>(width));
        for (row_sums& r : b.rows)
            r.plane[k].resize(static_cast<size_t>(width));
    }
    // The running sums start from zero with the rows above row 0 and row 0.
    for (int y = -1; y <= 0; ++y) {
        sum_row(y, width, border, b);
        const row_sums& r = b.rows[(y + block) % block];
        for (int k = 0; k < products; ++k)
            for (int x = 0; x < width; ++x)
                b.column[k][x] += r.plane[k][x];
    }
    for (int y = 0; y < height; ++y) {
        sum_row(y + 1, width, border, b);
        const row_sums& below = b.rows[(y + 1 + block) % block];
        const row_sums& above = b.rows[(y - 1 + block) % block];
        for (int k = 0; k < products; ++k)
            sum_down_column(b.column[k].data(), below.plane[k].data(), above.plane[k].data(), b.summed[k].data(),
                            width);
        finish(y);
    }
}

}  // namespace

void min_eigen_3x3(const cv::Mat& gray, cv::Mat& response, int border)
{
    CV_Assert(gray.type() == CV_8UC1 && !gray.empty());
    thread_local buffers b;
    response.create(gray.size(), CV_32FC1);
    block_sums(gray, border, b, [&](int y) {
        smaller_eigenvalues(b.summed[0].data(), b.summed[1].data(), b.summed[2].data(), response.ptr<float>(y),
                            gray.cols);
    });
}

void harris_3x3(const cv::Mat& gray, cv::Mat& response, double k, int border)
{
    CV_Assert(gray.type() == CV_8UC1 && !gray.empty());
    thread_local buffers b;
    response.create(gray.size(), CV_32FC1);
    const long width = gray.cols;
    const long run = response.isContinuous() ? width * gray.rows : width;
    const long wide_end = cv::checkHardwareSupport(CV_CPU_AVX) ? run - run % wide_elements : 0;
    const long narrow_end = wide_end + (run - wide_end) / narrow_elements * narrow_elements;
    const float k_float = static_cast<float>(k);
    block_sums(gray, border, b, [&](int y) {
        // This row's elements as places in the run.
        const long first = response.isContinuous() ? y * width : 0;
        const auto in_row = [&](long place) { return std::clamp(place - first, 0L, width); };
        const float* aa = b.summed[0].data();
        const float* ab = b.summed[1].data();
        const float* bb = b.summed[2].data();
        float* out = response.ptr<float>(y);
        harris_wide(aa, ab, bb, k_float, out, 0, in_row(wide_end));
        harris_narrow(aa, ab, bb, k_float, out, in_row(wide_end), in_row(narrow_end));
        harris_in_double(aa, ab, bb, k, out, in_row(narrow_end), width);
    });
}
