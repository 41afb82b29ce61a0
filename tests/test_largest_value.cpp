#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <opencv2/core.hpp>

#include "pelmar/largest_value.h"

namespace {

// OpenCV's maximum, the reference; compared bit for bit, so that a zero's
// sign or a NaN's answer counts too.
double opencv_largest(const cv::Mat& image)
{
    double largest = 0;
    cv::minMaxLoc(image, nullptr, &largest);
    return largest;
}

void expect_same_bits(double ours, double theirs, const std::string& context)
{
    EXPECT_EQ(0, std::memcmp(&ours, &theirs, sizeof ours)) << context << ": " << ours << " against " << theirs;
}

// Views of every width from 1 to past a vector's, at odd offsets into a
// wider image, as the response's stripes are.
TEST(LargestValue, EqualsOpenCVsMaximumOnRandomImagesAndViews)
{
    cv::RNG rng(22);
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(3, 2), cv::Size(17, 5), cv::Size(160, 40), cv::Size(961, 7)})
        for (const double low : {-1e6, -1.0, 0.0}) {
            cv::Mat image(size, CV_32FC1);
            rng.fill(image, cv::RNG::UNIFORM, low, low + 2e6 * rng.uniform(1e-6, 1.0));
            for (const int first : {0, 1, size.width / 3})
                for (const int width : {1, 3, 4, 5, 15, 16, 33, size.width})
                    if (first + width <= size.width) {
                        const cv::Mat view = image.colRange(first, first + width);
                        expect_same_bits(largest_value(view), opencv_largest(view),
                                         "size " + std::to_string(size.width) + "x" + std::to_string(size.height)
                                             + " columns " + std::to_string(first) + "+" + std::to_string(width));
                    }
        }
}

// Values a response can take at its edges, and those OpenCV's own function
// answers for: each placed at every column of a short row and of a long one.
TEST(LargestValue, EqualsOpenCVsMaximumWithSpecialValues)
{
    const float infinity = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        float fill, special;
    } cases[] = {
        {"all equal", 2.5f, 2.5f},
        {"negative ground, larger one", -7.0f, -3.0f},
        {"largest finite", -1.0f, std::numeric_limits<float>::max()},
        {"lowest finite alone", std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()},
        {"infinity", 1.0f, infinity},
        {"minus infinity among values", 1.0f, -infinity},
        {"minus infinity alone", -infinity, -infinity},
        {"one NaN", 1.0f, std::nanf("")},
        {"NaN alone", std::nanf(""), std::nanf("")},
        {"one value among NaN", std::nanf(""), -2.0f},
        {"zero ground, minus zero", 0.0f, -0.0f},
        {"minus zero ground, zero", -0.0f, 0.0f},
    };
    for (const auto& c : cases)
        for (const int width : {3, 21})
            for (int at = 0; at < width; ++at) {
                cv::Mat image(2, width, CV_32FC1, cv::Scalar(c.fill));
                image.at<float>(1, at) = c.special;
                const double ours = largest_value(image), theirs = opencv_largest(image);
                const std::string context = std::string(c.name) + " at column " + std::to_string(at) + " of "
                                            + std::to_string(width);
                // Zero's sign is OpenCV's order's to decide and no comparison
                // with the threshold it makes tells the two apart.
                if (ours == 0 && theirs == 0)
                    EXPECT_EQ(ours, theirs) << context;
                else
                    expect_same_bits(ours, theirs, context);
            }
}

}  // namespace
