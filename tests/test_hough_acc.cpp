#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "sudrik/hough_acc.h"
#include "sudrik/hough_votes.h"
#include "sudrik/simd_kernels.h"
#include "sudrik/rounding.h"
#include "tests/hough_reference.h"
#include "tests/test_video.h"

namespace {

struct rounding_case {
    double x;
    int expected;
};

const rounding_case rounding_cases[] = {
    {2.5, 3}, {2.49, 2}, {0.5, 1}, {0.49, 0}, {0.0, 0}, {-0.4, 0}, {-0.5, 0},
    {-2.5, -2}, {-2.7, -2}, {-3.0, -3}, {799.5, 800}, {0.49999999999999994, 0},
    {1e9 + 0.5, 1000000001}, {-1e9 - 0.9, -1000000000},
};

TEST(RoundToInt, RoundsHalvesUpAndNeverMovesNegativesAwayFromZero)
{
    for (const rounding_case& c : rounding_cases)
        EXPECT_EQ(round_to_int(c.x), c.expected) << "x = " << c.x;
}

std::vector<int> table_copy() { return std::vector<int>(hough_acc, hough_acc + hough_rows * hough_distances); }

int cell(int angle, int distance) { return hough_acc[angle * hough_distances + distance]; }

long total_votes()
{
    long sum = 0;
    for (int v : hough_acc)
        sum += v;
    return sum;
}

// A black edge image with one non-zero byte at (x, y) of the stored rows.
image_ptr single_byte(int width, int height, int x, int y)
{
    image_ptr image = ipl_copy(cv::Mat(height, width, CV_8UC1, cv::Scalar(0)));
    image->imageData[y * image->widthStep + x] = static_cast<char>(255);
    return image;
}

TEST(FillHoughAcc, AnEmptyImageClearsWhatAnEarlierFillLeft)
{
    image_ptr full = ipl_copy(cv::Mat(48, 64, CV_8UC1, cv::Scalar(255)));
    fill_hough_acc(full.get());
    ASSERT_GT(total_votes(), 0);
    image_ptr empty = ipl_copy(cv::Mat(48, 64, CV_8UC1, cv::Scalar(0)));
    fill_hough_acc(empty.get());
    EXPECT_EQ(total_votes(), 0);
}

TEST(FillHoughAcc, AByteAtTheOriginVotesForDistanceZeroAtEveryAngle)
{
    image_ptr image = single_byte(64, 48, 0, 0);
    fill_hough_acc(image.get());
    for (int k = 0; k < hough_angles; ++k)
        EXPECT_EQ(cell(k, 0), 1) << "angle " << k;
    EXPECT_EQ(total_votes(), hough_angles) << "one vote per angle and nothing in rows 135 to 359";
}

struct vote_case {
    int x, y, angle, distance;
};

// s barely above 0 at 90 degrees; negative s at 100 and 134 degrees is
// truncated, not rounded; at 90 degrees s lies a hair below 100.
const vote_case vote_cases[] = {
    {10, 0, 0, 10}, {10, 0, 90, 0}, {10, 0, 100, 1}, {10, 0, 134, 6},
    {0, 100, 90, 100}, {0, 100, 0, 0}, {639, 479, 36, 799}, {639, 479, 37, 799},
};

TEST(FillHoughAcc, ASingleByteVotesWhereTheGeometrySays)
{
    for (const vote_case& c : vote_cases) {
        image_ptr image = single_byte(640, 480, c.x, c.y);
        fill_hough_acc(image.get());
        EXPECT_EQ(cell(c.angle, c.distance), 1)
            << "byte (" << c.x << ", " << c.y << ") at angle " << c.angle;
    }
}

TEST(FillHoughAcc, ADistanceOf800OrMoreIsDropped)
{
    image_ptr image = single_byte(801, 2, 800, 0);
    fill_hough_acc(image.get());
    long angle_zero = 0;
    for (int d = 0; d < hough_distances; ++d)
        angle_zero += cell(0, d);
    EXPECT_EQ(angle_zero, 0) << "s is exactly 800 at angle 0";
    EXPECT_EQ(table_copy(), reference_votes(image.get()));
}

TEST(FillHoughAcc, AnAlignmentByteVotesAtItsBytePosition)
{
    // 5 columns: rows of 8 bytes; byte 7 of row 2 lies past the width.
    image_ptr image = ipl_copy(cv::Mat(4, 5, CV_8UC1, cv::Scalar(0)));
    ASSERT_EQ(image->widthStep, 8);
    image->imageData[2 * 8 + 7] = 1;
    fill_hough_acc(image.get());
    EXPECT_EQ(cell(0, 7), 1);
    EXPECT_EQ(cell(90, 2), 1);
    EXPECT_EQ(total_votes(), hough_angles);
}

// Edge images as the viewer makes them, and random ones with random padding.
std::vector<image_ptr> edge_images()
{
    std::vector<image_ptr> images;
    for (cv::Size size : {cv::Size(640, 480), cv::Size(642, 360), cv::Size(960, 540), cv::Size(37, 23)}) {
        cv::Mat gray, edges;
        cv::cvtColor(textured_frames(1, size.width, size.height, 5)[0], gray, cv::COLOR_RGB2GRAY);
        cv::Canny(gray, edges, 10.0, 200.0, 3);
        images.push_back(ipl_copy(edges, 0));
    }
    cv::RNG rng(11);
    for (double density : {0.001, 0.05, 0.5, 1.0}) {
        const int width = rng.uniform(1, 700), height = rng.uniform(1, 500);
        image_ptr image = ipl_copy(cv::Mat(height, width, CV_8UC1, cv::Scalar(0)));
        for (int i = 0; i < image->imageSize; ++i)
            if (rng.uniform(0.0, 1.0) < density)
                image->imageData[i] = static_cast<char>(rng.uniform(1, 256));
        images.push_back(std::move(image));
    }
    // Rows full of bytes side by side, 1001 wide: pairs whose two votes fall
    // on either side of distance 800, and runs of odd length.
    images.push_back(ipl_copy(cv::Mat(3, 1001, CV_8UC1, cv::Scalar(255))));
    // Every third column full, 1001 wide: pairs one above the other, and a
    // row left over at the bottom of columns of odd height.
    image_ptr columns = ipl_copy(cv::Mat(201, 1001, CV_8UC1, cv::Scalar(0)));
    for (int y = 0; y < columns->height; ++y)
        for (int x = 0; x < columns->width; x += 3)
            columns->imageData[y * columns->widthStep + x] = 1;
    images.push_back(std::move(columns));
    // One to seven points: every remainder of the kernels' groups of four.
    for (int n = 1; n <= 7; ++n) {
        image_ptr image = ipl_copy(cv::Mat(20, 30, CV_8UC1, cv::Scalar(0)));
        for (int i = 0; i < n; ++i)
            image->imageData[(3 * i + 1) * image->widthStep + 4 * i] = 1;
        images.push_back(std::move(image));
    }
    return images;
}

TEST(FillHoughAcc, EqualsThePlainFormulaCellForCell)
{
    for (const image_ptr& image : edge_images()) {
        fill_hough_acc(image.get());
        EXPECT_EQ(table_copy(), reference_votes(image.get()))
            << image->width << "x" << image->height << ", widthStep " << image->widthStep;
    }
}

std::vector<simd_level> available_levels()
{
    std::vector<simd_level> levels;
    for (simd_level level : {simd_level::sse2, simd_level::avx2, simd_level::avx512})
        if (simd_level_available(level))
            levels.push_back(level);
        else
            std::printf("this processor has no %s: that count is not checked\n", simd_level_name(level));
    return levels;
}

// The image's points counted at every level this processor runs, into a
// table of `distances` cells a row, each table compared with the plain
// formula's.
void expect_every_level_counts_as_the_formula(const IplImage* image, const std::string& context,
                                              int distances = hough_distances)
{
    edge_points points;
    collect_edge_points(image, points);
    const std::vector<int> expected = reference_votes(image, hough_angles, distances);
    for (simd_level level : available_levels()) {
        std::vector<int> table(static_cast<size_t>(hough_rows) * distances, 0);
        count_votes_simd(level, points, 0, hough_angles, table.data(), distances);
        EXPECT_EQ(table, expected) << simd_level_name(level) << ", " << context << ", " << distances << " distances";
    }
}

// Every count, whole and split at odd angles as threads split it, on the
// point list of every stored non-zero byte.
TEST(CountVotes, EveryCountEqualsThePlainFormula)
{
    const std::vector<simd_level> levels = available_levels();
    for (const image_ptr& image : edge_images()) {
        edge_points points;
        collect_edge_points(image.get(), points);
        const std::vector<int> expected = reference_votes(image.get());
        const std::string context = std::to_string(image->width) + "x" + std::to_string(image->height) + ", "
                                    + std::to_string(points.count()) + " points";
        std::vector<int> table(hough_rows * hough_distances, 0);
        count_votes_portable(points, 0, hough_angles, table.data(), hough_distances);
        EXPECT_EQ(table, expected) << "portable on " << context;
        for (simd_level level : levels) {
            std::vector<int> split(hough_rows * hough_distances, 0);
            for (auto [first, last] : {std::pair{0, 1}, std::pair{1, 47}, std::pair{47, 48}, std::pair{48, 135}})
                count_votes_simd(level, points, first, last, split.data(), hough_distances);
            EXPECT_EQ(split, expected) << simd_level_name(level) << " on " << context;
        }
    }
}

// 140,000 rows with their first two bytes set: 140,000 votes for distance 0
// at angle 0, and as many for 1, more than 16 bits hold however the
// counting splits them up.
TEST(CountVotes, ACellTakesMoreVotesThanSixteenBitsHold)
{
    image_ptr image = ipl_copy(cv::Mat(140000, 8, CV_8UC1, cv::Scalar(0)));
    for (int y = 0; y < image->height; ++y)
        image->imageData[y * image->widthStep] = image->imageData[y * image->widthStep + 1] = 1;
    edge_points points;
    collect_edge_points(image.get(), points);
    ASSERT_EQ(points.count(), 280000u);
    const std::vector<int> expected = reference_votes(image.get());
    ASSERT_EQ(expected[0], 140000);
    std::vector<int> table(hough_rows * hough_distances, 0);
    count_votes_portable(points, 0, hough_angles, table.data(), hough_distances);
    EXPECT_EQ(table, expected) << "portable";
    expect_every_level_counts_as_the_formula(image.get(), "140,000 rows");
}

// Large frames make the single-precision sums least precise: a sparse
// random scatter over an 8K frame and over a frame 30,000 bytes wide, where
// most sums are far past 800 and the ones that count lie near the rows' ends.
TEST(CountVotes, WideFramesStillCountExactly)
{
    cv::RNG rng(23);
    for (cv::Size size : {cv::Size(7680, 4320), cv::Size(30000, 40)}) {
        image_ptr image = ipl_copy(cv::Mat(size, CV_8UC1, cv::Scalar(0)));
        for (int i = 0; i < 3000; ++i)
            image->imageData[static_cast<long>(rng.uniform(0, size.height)) * image->widthStep
                             + rng.uniform(0, std::min(size.width, 1200))] = 1;
        for (int i = 0; i < 3000; ++i)
            image->imageData[static_cast<long>(rng.uniform(0, size.height)) * image->widthStep
                             + rng.uniform(0, size.width)] = 1;
        std::ostringstream context;
        context << size;
        for (int distances : {hough_distances, 4406, most_distances})
            expect_every_level_counts_as_the_formula(image.get(), context.str(), distances);
    }
}

// Tables of other widths: each count, whole and split at odd angles, at
// widths from one distance to the widest, narrower and wider than the
// viewer's, on either side of the farthest votes of the images (a 960 x 540
// frame's reach 1,100; the rows 1001 wide put pairs on either side of every
// width up to 1,000), against the plain formula at that width; and the count
// a pipeline makes into a table of its own, of as many rows as angles.
TEST(CountVotes, EveryWidthCountsAsThePlainFormula)
{
    const std::vector<simd_level> levels = available_levels();
    std::vector<image_ptr> images;
    for (cv::Size size : {cv::Size(960, 540), cv::Size(1920, 1080)}) {
        cv::Mat gray, edges;
        cv::cvtColor(textured_frames(1, size.width, size.height, 7)[0], gray, cv::COLOR_RGB2GRAY);
        cv::Canny(gray, edges, 10.0, 200.0, 3);
        images.push_back(ipl_copy(edges, 0));
    }
    images.push_back(ipl_copy(cv::Mat(3, 1001, CV_8UC1, cv::Scalar(255))));
    for (int distances : {1, 2, 17, 640, 799, 801, 1000, 1101, 2203, most_distances})
        for (const image_ptr& image : images) {
            edge_points points;
            collect_edge_points(image.get(), points);
            const std::vector<int> expected = reference_votes(image.get(), hough_angles, distances);
            const std::string context = std::to_string(image->width) + "x" + std::to_string(image->height) + ", "
                                        + std::to_string(distances) + " distances";
            // Rows counted hold what no count leaves, so that each cell is
            // seen to be written.
            const auto unwritten = [&] {
                std::vector<int> table(expected.size(), 0);
                std::fill(table.begin(), table.begin() + static_cast<long>(hough_angles) * distances, -1);
                return table;
            };
            std::vector<int> table = unwritten();
            count_votes_portable(points, 0, hough_angles, table.data(), distances);
            EXPECT_EQ(table, expected) << "portable on " << context;
            for (simd_level level : levels) {
                std::vector<int> split = unwritten();
                for (auto [first, last] : {std::pair{0, 3}, std::pair{3, 48}, std::pair{48, 135}})
                    count_votes_simd(level, points, first, last, split.data(), distances);
                EXPECT_EQ(split, expected) << simd_level_name(level) << " on " << context;
            }
            std::vector<int> own(static_cast<size_t>(hough_angles) * distances, -1);
            count_hough_votes(image.get(), points, {own.data(), hough_angles, distances});
            EXPECT_TRUE(std::equal(own.begin(), own.end(), expected.begin())) << "own table on " << context;
        }
}

// A byte at column w of row 0 votes for distance w at angle 0, exactly: it is
// counted in a table of w + 1 distances and dropped by one of w.
TEST(CountVotes, AVoteAtTheTablesWidthIsDropped)
{
    for (int width : {1, 800, 1101, most_distances - 1}) {
        image_ptr image = single_byte(width + 1, 2, width, 0);
        edge_points points;
        collect_edge_points(image.get(), points);
        for (int distances : {width, width + 1}) {
            std::vector<int> table(static_cast<size_t>(hough_angles) * distances, 0);
            count_hough_votes(image.get(), points, {table.data(), hough_angles, distances});
            long angle_zero = 0;
            for (int d = 0; d < distances; ++d)
                angle_zero += table[static_cast<size_t>(d)];
            const bool held = distances > width;
            const std::string where = "byte at " + std::to_string(width) + ", " + std::to_string(distances) + " distances";
            EXPECT_EQ(angle_zero, held ? 1 : 0) << where;
            if (held) {
                EXPECT_EQ(table[static_cast<size_t>(width)], 1) << where;
            }
        }
    }
}

// Edge bytes whose double-precision sums lie near a rounding boundary at
// some angle (a half, or a whole number for negative sums): within a hair,
// where no cheaper sum can decide, and within the band of a few thousandths
// where the fixed-point sums of a 1000-byte row are least sure. The narrow
// frame is counted in fixed point, the one 4,200 bytes wide (its bytes kept
// in the first 1,000 columns) in single precision.
TEST(CountVotes, SumsNearARoundingBoundaryAreCountedAsInDoublePrecision)
{
    struct band {
        double nearest, farthest;
    };
    const double* cosines = vote_cosines();
    const double* sines = vote_sines();
    for (int width : {1000, 4200})
        for (band b : {band{0, 1e-6}, band{1e-4, 2e-3}}) {
            image_ptr image = ipl_copy(cv::Mat(600, width, CV_8UC1, cv::Scalar(0)));
            int near = 0;
            for (int y = 0; y < image->height && near < 5000; ++y)
                for (int x = 0; x < 1000 && near < 5000; ++x)
                    for (int k = 1; k < hough_angles; ++k) {
                        const double s = x * cosines[k] + y * sines[k];
                        const double boundary = s < 0 ? std::round(s) : std::floor(s) + 0.5;
                        const double distance = std::abs(s - boundary);
                        if (distance >= b.nearest && distance < b.farthest) {
                            image->imageData[y * image->widthStep + x] = 1;
                            ++near;
                            break;
                        }
                    }
            ASSERT_GT(near, 100);
            expect_every_level_counts_as_the_formula(image.get(), std::to_string(width) + " wide, "
                                                                      + std::to_string(near) + " points within "
                                                                      + std::to_string(b.farthest));
        }
}

}  // namespace
