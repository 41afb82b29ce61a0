#include "pelmar/block_response.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "pelmar/largest_value.h"

// The row loops for each instruction set, in namespaces of their own.
#define KERNEL_TARGET
namespace baseline_block {
#include "pelmar/block_kernels.inc"
}  // namespace baseline_block
#undef KERNEL_TARGET
#if defined(__x86_64__)
#define KERNEL_TARGET __attribute__((target("avx2")))
namespace avx2_block {
#include "pelmar/block_kernels.inc"
}  // namespace avx2_block
#undef KERNEL_TARGET
#define KERNEL_TARGET __attribute__((target("avx512f")))
namespace avx512_block {
#include "pelmar/block_kernels.inc"
}  // namespace avx512_block
#undef KERNEL_TARGET
#endif

namespace {

// One set's row loops.
struct block_kernels {
    decltype(&baseline_block::gradient_products) gradient_products;
    decltype(&baseline_block::sum_along_row) sum_along_row;
    decltype(&baseline_block::sum_down_column) sum_down_column;
    decltype(&baseline_block::smaller_eigenvalues) smaller_eigenvalues;
    decltype(&baseline_block::harris_wide) harris_wide;
};

#define KERNELS_OF(set)                                                                                  \
    block_kernels { set::gradient_products, set::sum_along_row, set::sum_down_column,                   \
                    set::smaller_eigenvalues, set::harris_wide }

const block_kernels& kernels_at(block_level level)
{
    static const block_kernels baseline = KERNELS_OF(baseline_block);
#if defined(__x86_64__)
    static const block_kernels avx2 = KERNELS_OF(avx2_block);
    static const block_kernels avx512 = KERNELS_OF(avx512_block);
    if (level == block_level::avx512)
        return avx512;
    if (level == block_level::avx2)
        return avx2;
#else
    (void)level;
#endif
    return baseline;
}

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
    const block_kernels* loops = nullptr;  // the row loops of this call's instruction set
    // The gradients of a band of rows, at the columns worked and one column
    // beside each end. They are held for one call only: kept by each thread,
    // they would grow the heap by a stripe's worth whenever a thread first
    // worked a stripe, however late in a run; freed, they stay in the
    // allocator for the thread's next call (common/memory.h).
    cv::Mat dx, dy;
    cv::Mat stripe;                    // the gray image's columns they are taken of, every row
    int band_rows = 0;                 // rows worked at once: all of them, or a tall stripe's bands
    int band_first = 0, band_end = 0;  // the stripe's rows dx and dy hold now
    std::vector<float> product[products];  // one row's products at the columns worked and one beside each end
    row_sums rows[block];                  // the row sums of three source rows, by row modulo 3
    std::vector<double> column[products];  // the running sums down each column
    std::vector<float> summed[products];   // one output row's block sums
    // One output row, copied into the response whole: storing the last step's
    // vectors straight into the rows of a wide response, each row a short
    // piece far from the last, takes twice as long at 3840 x 2160.
    std::vector<float> row;
};

// The columns worked, in the whole image, and those whose gradients they take.
struct columns_worked {
    int first, count;     // the response's columns
    int image_width;
    int gradient_first;   // the first column of dx and dy
};

// The products of one row's gradients, as OpenCV forms them in float, at the
// columns worked and the one beside each end: the image's own, or at its
// edges as the border gives them.
void products_of_row(const float* dx, const float* dy, const columns_worked& c, int border, buffers& b)
{
    float* p[products] = {b.product[0].data(), b.product[1].data(), b.product[2].data()};
    // Element i is column c.first - 1 + i; those inside the image first.
    const int inside_first = c.first == 0 ? 1 : 0;
    const int inside_end = c.first + c.count == c.image_width ? c.count + 1 : c.count + 2;
    const int g = c.first - 1 + inside_first - c.gradient_first;
    b.loops->gradient_products(dx + g, dy + g, p[0] + inside_first, p[1] + inside_first, p[2] + inside_first,
                               inside_end - inside_first);
    for (const int i : {0, c.count + 1})
        if (i < inside_first || i >= inside_end) {
            const int x = cv::borderInterpolate(c.first - 1 + i, c.image_width, border) - c.gradient_first;
            p[0][i] = dx[x] * dx[x];
            p[1][i] = dx[x] * dy[x];
            p[2][i] = dy[x] * dy[x];
        }
}

// A tall stripe's gradients are worked a band of rows at a time, so that a
// band's two planes stay in the processor's second-level cache (1 MB a core
// here, with the band's gray rows and a row's products beside them) while the
// block sums read them; a 4K stripe's whole planes, 2.8 MB, would be read back
// from the shared cache. A band is a view of the image, and its Sobel reads
// the rows beside it as the whole stripe's Sobel does, so its values are the
// same. Before the Sobel, which reads a band's rows one at a time, all of them
// are fetched at once: each row of a stripe is a few cache lines, a whole
// image row away from the last, which the processor does not fetch ahead by
// itself, so without the fetches the Sobel waits on the memory for each row in
// turn. Bands and fetches change no value. Stripes whose planes are at most
// twice the cache (0.7 MB at 960 x 540, 1.4 MB at 1080p), and images worked
// whole (rows one after another in memory), keep one call over all their rows:
// there bands and fetches cost more than they save (a twentieth more time at
// 1080p, a fiftieth at 960 x 540).
constexpr size_t band_bytes = 640 << 10;         // both planes of a band
constexpr size_t most_unbanded_bytes = 2 << 20;  // both planes of a whole stripe
constexpr int fewest_band_rows = 8;              // however wide the stripe
constexpr int cache_line = 64;                   // bytes

// The row of dx and dy that holds the stripe's row `source`. Where they do not
// hold it, first works the band that starts at the row before `source` (the
// walk down the rows asks for row 1, then 0, 1, 2 and so on). The fetches stay
// beside the Sobel: a function that only fetched would count, for the
// compiler, as doing nothing, and its call would be dropped.
int gradient_row(int source, int border, buffers& b)
{
    if (source < b.band_first || source >= b.band_end) {
        b.band_first = std::max(0, source - 1);
        b.band_end = std::min(b.stripe.rows, b.band_first + b.band_rows);
        const cv::Mat band = b.stripe.rowRange(b.band_first, b.band_end);
        if (b.band_rows < b.stripe.rows)  // a band of a tall stripe
            for (int r = 0; r < band.rows; ++r) {
                const unsigned char* row = band.ptr(r);
                for (int at = 0; at < band.cols; at += cache_line)
                    __builtin_prefetch(row + at);
                __builtin_prefetch(row + band.cols - 1);  // the line the row ends in, where it starts mid-line
            }
        cv::Sobel(band, b.dx, CV_32F, 1, 0, aperture, gradient_scale, 0, border);
        cv::Sobel(band, b.dy, CV_32F, 0, 1, aperture, gradient_scale, 0, border);
    }
    return source - b.band_first;
}

// Sums source row `y` along the row, into its place in the ring of three rows.
void sum_row(int y, const columns_worked& c, int border, buffers& b)
{
    const int source = gradient_row(cv::borderInterpolate(y, b.stripe.rows, border), border, b);
    products_of_row(b.dx.ptr<float>(source), b.dy.ptr<float>(source), c, border, b);
    row_sums& r = b.rows[(y + block) % block];
    for (int k = 0; k < products; ++k)
        b.loops->sum_along_row(b.product[k].data(), r.plane[k].data(), c.count);
}

// Harris's response of each block, as OpenCV's code forms it. Its loop over a
// run of elements takes them eight at a time with AVX where the processor has
// it, forming k (a + c)^2 as k ((a + c)(a + c)); the rest four at a time,
// as (k (a + c))(a + c); both in float with k rounded to float; and the last
// (fewer than four) one at a time in double. The run is the whole response
// where it is stored without gaps between rows (its block sums always are),
// else each row.
constexpr int wide_elements = 8;
constexpr int narrow_elements = 4;

void harris_narrow(const float* aa, const float* ab, const float* bb, float k, float* out, int from, int to)
{
    for (int x = from; x < to; ++x) {
        const float ac = aa[x] + bb[x];
        out[x] = (aa[x] * bb[x] - ab[x] * ab[x]) - (k * ac) * ac;
    }
}

void harris_in_double(const float* aa, const float* ab, const float* bb, double k, float* out, int from, int to)
{
    for (int x = from; x < to; ++x) {
        const float a = aa[x], b = ab[x], c = bb[x];
        out[x] = static_cast<float>(a * c - b * b - k * (a + c) * (a + c));
    }
}

// Works the three block sums at the columns worked, row by row down the image.
// Each row's sums are left in `b.summed` for `finish(row, y)`, which writes
// that row's response into `row`; the row is then copied into the response's
// columns. Returns the largest value written.
template <typename Finish>
double block_sums(const cv::Mat& gray, cv::Mat& response, cv::Range columns, int border, buffers& b, Finish finish)
{
    CV_Assert(gray.type() == CV_8UC1 && !gray.empty());
    // Only the borders whose columns beyond the image repeat columns inside
    // it, beside its edges.
    CV_Assert(border == cv::BORDER_REFLECT_101 || border == cv::BORDER_REPLICATE);
    const int width = gray.cols;
    const int height = gray.rows;
    CV_Assert(0 <= columns.start && columns.start < columns.end && columns.end <= width);
    // The gradients one column beside each end, where the image has one:
    // OpenCV's Sobel over a view reads the pixels beside it, so these are the
    // whole image's own.
    const int gradient_first = std::max(0, columns.start - 1);
    const cv::Mat view = gray.colRange(gradient_first, std::min(width, columns.end + 1));
    b.stripe = view;
    b.band_first = b.band_end = 0;
    const size_t row_bytes = 2 * sizeof(float) * static_cast<size_t>(view.cols);  // both planes
    const bool in_bands = view.cols < width && row_bytes * static_cast<size_t>(height) > most_unbanded_bytes;
    b.band_rows = in_bands ? std::max(fewest_band_rows, static_cast<int>(band_bytes / row_bytes)) : height;
    const columns_worked c = {columns.start, columns.size(), width, gradient_first};
    for (int k = 0; k < products; ++k) {
        b.product[k].resize(static_cast<size_t>(c.count) + 2);
        b.column[k].assign(static_cast<size_t>(c.count), 0.0);
        b.summed[k].resize(static_cast<size_t>(c.count));
        for (row_sums& r : b.rows)
            r.plane[k].resize(static_cast<size_t>(c.count));
    }
    b.row.resize(static_cast<size_t>(c.count));
    // The running sums start from zero with the rows above row 0 and row 0.
    for (int y = -1; y <= 0; ++y) {
        sum_row(y, c, border, b);
        const row_sums& r = b.rows[(y + block) % block];
        for (int k = 0; k < products; ++k)
            for (int x = 0; x < c.count; ++x)
                b.column[k][x] += r.plane[k][x];
    }
    float largest = -std::numeric_limits<float>::infinity();
    bool ordered = true;
    for (int y = 0; y < height; ++y) {
        sum_row(y + 1, c, border, b);
        const row_sums& below = b.rows[(y + 1 + block) % block];
        const row_sums& above = b.rows[(y - 1 + block) % block];
        for (int k = 0; k < products; ++k)
            b.loops->sum_down_column(b.column[k].data(), below.plane[k].data(), above.plane[k].data(),
                                     b.summed[k].data(), c.count);
        finish(b.row.data(), y);
        std::memcpy(response.ptr<float>(y) + columns.start, b.row.data(), b.row.size() * sizeof(float));
        ordered = largest_in_row(b.row.data(), c.count, largest) && ordered;
    }
    b.dx.release();
    b.dy.release();
    b.stripe.release();
    return ordered ? largest : largest_value(response.colRange(columns));
}

// This thread's buffers, for a call at level: a thread makes one call at a time.
buffers& buffers_at(block_level level)
{
    thread_local buffers b;
    b.loops = &kernels_at(level);
    return b;
}

// Makes `response` gray's size and returns the columns asked for as a range
// (every column for cv::Range::all()).
cv::Range columns_made(const cv::Mat& gray, cv::Mat& response, cv::Range columns)
{
    response.create(gray.size(), CV_32FC1);
    return columns == cv::Range::all() ? cv::Range(0, gray.cols) : columns;
}

}  // namespace

block_level best_block_level()
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx512f"))
        return block_level::avx512;
    if (__builtin_cpu_supports("avx2"))
        return block_level::avx2;
#endif
    return block_level::baseline;
}

double min_eigen_3x3(const cv::Mat& gray, cv::Mat& response, int border, cv::Range columns, block_level level)
{
    buffers& b = buffers_at(level);
    columns = columns_made(gray, response, columns);
    return block_sums(gray, response, columns, border, b, [&](float* out, int) {
        b.loops->smaller_eigenvalues(b.summed[0].data(), b.summed[1].data(), b.summed[2].data(), out, columns.size());
    });
}

double harris_3x3(const cv::Mat& gray, cv::Mat& response, double k, int border, cv::Range columns,
                  block_level level)
{
    buffers& b = buffers_at(level);
    columns = columns_made(gray, response, columns);
    const long width = gray.cols;
    const long run = response.isContinuous() ? width * gray.rows : width;
    const long wide_end = cv::checkHardwareSupport(CV_CPU_AVX) ? run - run % wide_elements : 0;
    const long narrow_end = wide_end + (run - wide_end) / narrow_elements * narrow_elements;
    const float k_float = static_cast<float>(k);
    return block_sums(gray, response, columns, border, b, [&](float* out, int y) {
        // Turns a place in the run into a column of this row's columns worked,
        // clamped to them.
        const long row_place = (response.isContinuous() ? y * width : 0) + columns.start;
        const auto in_row = [&](long place) {
            return static_cast<int>(std::clamp(place - row_place, 0L, static_cast<long>(columns.size())));
        };
        const float* aa = b.summed[0].data();
        const float* ab = b.summed[1].data();
        const float* bb = b.summed[2].data();
        b.loops->harris_wide(aa, ab, bb, k_float, out, 0, in_row(wide_end));
        harris_narrow(aa, ab, bb, k_float, out, in_row(wide_end), in_row(narrow_end));
        harris_in_double(aa, ab, bb, k, out, in_row(narrow_end), columns.size());
    });
}
