#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "pelmar/block_response.h"

namespace {

// Where the two differ, the first differing pixel and both values; compared
// bit for bit, so that a zero's sign counts too.
std::string first_difference(const cv::Mat& ours, const cv::Mat& theirs)
{
    if (ours.size() != theirs.size() || ours.type() != theirs.type())
        return "a different size or type";
    for (int y = 0; y < ours.rows; ++y)
        for (int x = 0; x < ours.cols; ++x)
            if (std::memcmp(&ours.at<float>(y, x), &theirs.at<float>(y, x), sizeof(float)) != 0)
                return "pixel " + std::to_string(x) + ", " + std::to_string(y) + ": "
                       + std::to_string(ours.at<float>(y, x)) + " against " + std::to_string(theirs.at<float>(y, x));
    return "";
}

// The response worked in stripes of columns of uneven widths, one call a
// stripe, into one image.
template <typename Response>
void in_stripes(const cv::Mat& gray, Response work)
{
    const int widths[] = {1, 7, 128, 2, 31};
    int w = 0;
    for (int first = 0; first < gray.cols; w = (w + 1) % 5) {
        const int last = std::min(gray.cols, first + widths[w]);
        work(cv::Range(first, last));
        first = last;
    }
}

// Every instruction set this processor has, each of which must give OpenCV's values.
std::vector<block_level> levels_here()
{
    std::vector<block_level> levels;
    for (const block_level level : {block_level::baseline, block_level::avx2, block_level::avx512})
        if (level <= best_block_level())
            levels.push_back(level);
    return levels;
}

double largest_of(const cv::Mat& response)
{
    double largest = 0;
    cv::minMaxLoc(response, nullptr, &largest);
    return largest;
}

enum class content { noise, smooth, blocks, flat };

cv::Mat made(cv::Size size, content kind, cv::RNG& rng)
{
    cv::Mat image(size, CV_8UC1);
    switch (kind) {
    case content::noise:
        rng.fill(image, cv::RNG::UNIFORM, 0, 256);
        break;
    case content::smooth:
        rng.fill(image, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(image, image, cv::Size(7, 7), 2.0);
        break;
    case content::blocks:
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x)
                image.at<unsigned char>(y, x) = ((x / 5 + y / 3) % 2 != 0) ? 230 : 20;
        break;
    case content::flat:
        image.setTo(97);
        break;
    }
    return image;
}

// Every size from one pixel to a frame's, edges at every vector width's
// remainder, each kind of content, both borders the viewers use, whole
// images and views into larger ones, in one call and in stripes, at every
// instruction set the processor has; and the largest value the call returns.
TEST(BlockResponse, EqualsOpenCVsMinimumEigenvalueBitForBit)
{
    cv::RNG rng(3);
    // The tall one's gradients are worked a band of rows at a time, in
    // stripes as well as whole.
    const cv::Size sizes[] = {{1, 1},   {1, 6},    {6, 1},     {2, 2},     {3, 3},     {4, 9},
                              {17, 13}, {33, 8},   {160, 90},  {961, 541}, {150, 2500}};
    for (const cv::Size size : sizes)
        for (const content kind : {content::noise, content::smooth, content::blocks, content::flat})
            for (const int border : {cv::BORDER_DEFAULT, cv::BORDER_REPLICATE}) {
                const cv::Mat wide = made(cv::Size(size.width + 40, size.height + 4), kind, rng);
                for (const int first : {0, 20}) {
                    // The view at column 20 has rows of the wider image above and below it too.
                    const cv::Mat gray = wide(cv::Rect(first, first == 0 ? 0 : 2, size.width, size.height));
                    cv::Mat theirs;
                    cv::cornerMinEigenVal(gray, theirs, 3, 3, border);
                    for (const block_level level : levels_here()) {
                        cv::Mat ours, striped;
                        const double largest = min_eigen_3x3(gray, ours, border, cv::Range::all(), level);
                        in_stripes(gray, [&](cv::Range columns) {
                            min_eigen_3x3(gray, striped, border, columns, level);
                        });
                        const std::string where = std::to_string(size.width) + "x" + std::to_string(size.height)
                                                  + ", content " + std::to_string(static_cast<int>(kind))
                                                  + ", border " + std::to_string(border) + ", first column "
                                                  + std::to_string(first) + ", level "
                                                  + std::to_string(static_cast<int>(level));
                        EXPECT_EQ(first_difference(ours, theirs), "") << where;
                        EXPECT_EQ(first_difference(striped, theirs), "") << where << ", in stripes";
                        EXPECT_EQ(largest, largest_of(theirs)) << where;
                    }
                }
            }
}

// Harris's response likewise, for several k, into a response of its own and
// into a view of a wider one (OpenCV's last step then runs row by row and
// works each row's last elements otherwise).
TEST(BlockResponse, EqualsOpenCVsHarrisResponseBitForBit)
{
    cv::RNG rng(5);
    const cv::Size sizes[] = {{1, 1},   {1, 6},   {6, 1},    {2, 3},     {3, 3},     {5, 9},
                              {17, 13}, {34, 8},  {163, 90}, {962, 541}, {150, 2500}};
    for (const cv::Size size : sizes)
        for (const content kind : {content::noise, content::smooth, content::blocks})
            for (const int border : {cv::BORDER_DEFAULT, cv::BORDER_REPLICATE})
                for (const double k : {0.05, 0.04, 0.0, 1.0, 0.123456789})
                    for (const bool into_view : {false, true}) {
                        const cv::Mat gray = made(size, kind, rng);
                        cv::Mat theirs_wide(size.height, size.width + 3, CV_32FC1, cv::Scalar(0));
                        cv::Mat theirs = into_view ? theirs_wide.colRange(1, 1 + size.width) : cv::Mat();
                        cv::cornerHarris(gray, theirs, 3, 3, k, border);
                        for (const block_level level : levels_here()) {
                            cv::Mat ours_wide(size.height, size.width + 3, CV_32FC1, cv::Scalar(0));
                            cv::Mat ours = into_view ? ours_wide.colRange(1, 1 + size.width) : cv::Mat();
                            cv::Mat striped = into_view ? ours_wide.clone().colRange(1, 1 + size.width) : cv::Mat();
                            const double largest = harris_3x3(gray, ours, k, border, cv::Range::all(), level);
                            in_stripes(gray, [&](cv::Range columns) {
                                harris_3x3(gray, striped, k, border, columns, level);
                            });
                            const std::string where
                                = std::to_string(size.width) + "x" + std::to_string(size.height) + ", content "
                                  + std::to_string(static_cast<int>(kind)) + ", border " + std::to_string(border)
                                  + ", k " + std::to_string(k) + (into_view ? ", into a view" : "") + ", level "
                                  + std::to_string(static_cast<int>(level));
                            EXPECT_EQ(first_difference(ours, theirs), "") << where;
                            EXPECT_EQ(first_difference(striped, theirs), "") << where << ", in stripes";
                            EXPECT_EQ(largest, largest_of(theirs)) << where;
                        }
                    }
}

// A stripe's call writes its own columns and leaves every other as it was,
// so that threads can share one response.
TEST(BlockResponse, WritesOnlyTheColumnsGiven)
{
    cv::RNG rng(7);
    const cv::Mat gray = made(cv::Size(40, 12), content::noise, rng);
    constexpr float untouched = 7.0f;
    for (const bool harris : {false, true})
        for (const block_level level : levels_here()) {
            cv::Mat whole, response(gray.size(), CV_32FC1, cv::Scalar(untouched));
            const cv::Range columns(10, 25);
            if (harris) {
                harris_3x3(gray, whole, 0.04, cv::BORDER_DEFAULT, cv::Range::all(), level);
                harris_3x3(gray, response, 0.04, cv::BORDER_DEFAULT, columns, level);
            } else {
                min_eigen_3x3(gray, whole, cv::BORDER_DEFAULT, cv::Range::all(), level);
                min_eigen_3x3(gray, response, cv::BORDER_DEFAULT, columns, level);
            }
            const std::string where = (harris ? "Harris" : "minimum eigenvalue") + std::string(", level ")
                                      + std::to_string(static_cast<int>(level));
            EXPECT_EQ(first_difference(response.colRange(columns), whole.colRange(columns)), "") << where;
            EXPECT_EQ(cv::countNonZero(response.colRange(0, columns.start) != untouched), 0) << where;
            EXPECT_EQ(cv::countNonZero(response.colRange(columns.end, gray.cols) != untouched), 0) << where;
        }
}

}  // namespace
