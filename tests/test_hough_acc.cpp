#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "sudrik/hough_acc.h"
#include "sudrik/hough_votes.h"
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

// Both kernels, on the point list of every stored non-zero byte.
TEST(CountVotes, PortableAndAvx2KernelsEqualThePlainFormula)
{
    std::vector<double> cosines(hough_angles), sines(hough_angles);
    for (int k = 0; k < hough_angles; ++k) {
        cosines[k] = std::cos(k * 0.0174532);
        sines[k] = std::sin(k * 0.0174532);
    }
    using kernel = void (*)(const double*, const double*, int, const double*, const double*, int*);
    std::vector<std::pair<const char*, kernel>> kernels = {{"portable", count_votes_portable}};
    if (avx2_available())
        kernels.emplace_back("avx2", count_votes_avx2);
    else
        std::printf("this processor has no AVX2: only the portable kernel is checked\n");
    for (const image_ptr& image : edge_images()) {
        std::vector<double> xs, ys;
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->widthStep; ++x)
                if (image->imageData[y * image->widthStep + x] != 0) {
                    xs.push_back(x);
                    ys.push_back(y);
                }
        const std::vector<int> expected = reference_votes(image.get());
        for (const auto& [name, count_votes] : kernels) {
            std::vector<int> table(hough_rows * hough_distances, 0);
            count_votes(xs.data(), ys.data(), static_cast<int>(xs.size()), cosines.data(),
                        sines.data(), table.data());
            EXPECT_EQ(table, expected) << name << " on " << image->width << "x" << image->height
                                       << ", " << xs.size() << " points";
        }
    }
}

}  // namespace
