#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "sudrik/canny.h"

namespace {

// The pictures whose gradients test different parts: noise (large
// gradients every way, many ties), smoothed noise (gentle slopes, long weak
// chains for the hysteresis) and blocks (flat areas, straight steps, sizes
// exactly equal along a row or column).
enum class picture { noise, smooth, blocks };

cv::Mat make_picture(picture kind, cv::Size size, unsigned seed)
{
    cv::RNG rng(seed);
    cv::Mat image(size, CV_8UC1);
    switch (kind) {
    case picture::noise:
        rng.fill(image, cv::RNG::UNIFORM, 0, 256);
        break;
    case picture::smooth: {
        cv::Mat noise(size, CV_8UC1);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(noise, image, cv::Size(0, 0), 2.0);
        break;
    }
    case picture::blocks: {
        cv::Mat coarse((size.height + 3) / 4, (size.width + 3) / 4, CV_8UC1);
        rng.fill(coarse, cv::RNG::UNIFORM, 0, 256);
        cv::Mat big;
        cv::resize(coarse, big, cv::Size(coarse.cols * 4, coarse.rows * 4), 0, 0, cv::INTER_NEAREST);
        big(cv::Rect(0, 0, size.width, size.height)).copyTo(image);
        break;
    }
    }
    return image;
}

const char* picture_name(picture kind)
{
    return kind == picture::noise ? "noise" : kind == picture::smooth ? "smoothed noise" : "blocks";
}

std::vector<simd_level> available_levels()
{
    std::vector<simd_level> levels;
    for (simd_level level : {simd_level::sse2, simd_level::avx2, simd_level::avx512})
        if (simd_level_available(level))
            levels.push_back(level);
    return levels;
}

struct thresholds {
    double first;
    double second;
};

constexpr double huge = 1e12;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
const thresholds threshold_cases[] = {
    {10, 200},          // the viewer's
    {200, 10},          // swapped by OpenCV
    {60, 60},           // equal: no weak edges
    {0, 0},             // every maximum an edge
    {0, 90},            //
    {-5, 40},           // a negative low bound is not squared for L2
    {-30, -20},         //
    {10.7, 150.9},      // floored, after squaring for L2
    {99.5, 99.25},      //
    {20, 1000},         // the strong ones rare under L1
    {40000, 50000},     // capped for L2
    {-huge, 100},       // beyond an int: what x86's conversion makes of them
    {30, huge},         //
    {-huge, huge},      //
    {nan, 100},         // NaN: no swap, the cap of L2 makes it 32767, else INT_MIN
    {50, nan},          //
    {-infinity, infinity},
};

const cv::Size sizes[] = {{1, 1}, {1, 23}, {23, 1}, {2, 2}, {3, 3}, {4, 5}, {17, 9}, {33, 8}, {64, 7},
                          {127, 12}, {960, 540}};

std::string case_name(simd_level level, picture kind, cv::Size size, const thresholds& t, bool l2)
{
    return std::string(simd_level_name(level)) + ", " + picture_name(kind) + ", " + std::to_string(size.width) + " x "
           + std::to_string(size.height) + ", thresholds " + std::to_string(t.first) + " and "
           + std::to_string(t.second) + (l2 ? ", L2" : ", L1");
}

// Every pixel differing from OpenCV's, as a count and the first of them.
std::string differences(const cv::Mat& ours, const cv::Mat& expected)
{
    cv::Mat wrong = ours != expected;
    const int count = cv::countNonZero(wrong);
    if (count == 0)
        return "";
    std::vector<cv::Point> where;
    cv::findNonZero(wrong, where);
    return std::to_string(count) + " pixels differ, the first at (" + std::to_string(where[0].x) + ", "
           + std::to_string(where[0].y) + ")";
}

TEST(Canny, GivesOpenCVsEdgesForEveryPictureSizeThresholdAndNorm)
{
    canny_space space;  // shared by every case, as a worker's is across sizes
    for (simd_level level : available_levels())
        for (picture kind : {picture::noise, picture::smooth, picture::blocks})
            for (cv::Size size : sizes) {
                const cv::Mat gray = make_picture(kind, size, static_cast<unsigned>(size.area()) + 7);
                for (const thresholds& t : threshold_cases)
                    for (bool l2 : {false, true}) {
                        cv::Mat expected;
                        cv::Canny(gray, expected, t.first, t.second, 3, l2);
                        cv::Mat ours(size, CV_8UC1, cv::Scalar(77));
                        canny_into(level, gray, ours, t.first, t.second, l2, space);
                        ASSERT_EQ(differences(ours, expected), "") << case_name(level, kind, size, t, l2);
                    }
            }
}

// A picture that is a view into a larger one is worked as a picture of its
// own: its border repeated, not its neighbours read; an edge image that is a
// view has only its own pixels written.
TEST(Canny, WorksViewsIntoLargerImages)
{
    canny_space space;
    const cv::Rect views[] = {{3, 2, 50, 31}, {0, 0, 61, 40}, {11, 5, 1, 30}, {9, 39, 70, 1}};
    for (simd_level level : available_levels())
        for (picture kind : {picture::noise, picture::blocks})
            for (const cv::Rect& view : views)
                for (bool l2 : {false, true}) {
                    const cv::Mat whole = make_picture(kind, cv::Size(83, 41), 5);
                    const cv::Mat gray = whole(view);
                    cv::Mat expected;
                    cv::Canny(gray.clone(), expected, 10, 200, 3, l2);
                    cv::Mat canvas(60, 100, CV_8UC1, cv::Scalar(77));
                    cv::Mat ours = canvas(cv::Rect(7, 9, view.width, view.height));
                    canny_into(level, gray, ours, 10, 200, l2, space);
                    const std::string name = case_name(level, kind, view.size(), {10, 200}, l2);
                    ASSERT_EQ(differences(ours, expected), "") << name;
                    ours.setTo(77);
                    EXPECT_EQ(cv::countNonZero(canvas != 77), 0) << name << ": bytes outside the view written";
                }
}

}  // namespace
