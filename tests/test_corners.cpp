/*
 * Checks corner marking, corner detection and the Harris map, first on small pictures whose answer
 * can be worked by hand, then against OpenCV's own functions on generated pictures. Pictures are
 * built as cv::Mat, copied by ipl_copy into the C image type that the marking, detecting and map
 * calls take, and results come back through pixels_of or a plain corner array. Comparisons with
 * OpenCV are exact, without tolerance, so a change in rounding, border handling or corner order
 * fails them. The picture list uses a fixed seed and a fixed order, and some tests pick pictures
 * by position in it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include <opencv2/imgproc/imgproc_c.h>

#include "pelmar/block_response.h"
#include "pelmar/corner_response.h"
#include "pelmar/corners.h"
#include "tests/test_video.h"
#include "tools/scene.h"

namespace {

// Valid columns are 0 to 63 and valid rows 0 to 47, so the case at 63.99, 47.99 lands on the last
// pixel; rounding instead of truncating would put it outside the image.
constexpr int width = 64;
constexpr int height = 48;

struct mark_case {
    CvPoint2D32f corner;
    cv::Point pixel;  // column, row
};

// x gives the column, y the row, both truncated toward zero.
const mark_case mark_cases[] = {
    {{12.0f, 7.0f}, {12, 7}}, {{12.9f, 7.5f}, {12, 7}}, {{0.0f, 0.0f}, {0, 0}},
    {{63.99f, 47.99f}, {63, 47}}, {{5.5f, 40.2f}, {5, 40}},
};

// The whole picture is compared with one that differs from the background in a single pixel, so a
// mark in the wrong place and a stray write both fail.
TEST(MarkCorners, GrayGetsOneWhitePixelAtTheTruncatedPosition)
{
    for (const mark_case& c : mark_cases) {
        image_ptr gray = ipl_copy(cv::Mat(height, width, CV_8UC1, cv::Scalar(40)));
        const int count = 1;
        mark_corners_gray(gray.get(), &c.corner, &count);
        cv::Mat expected(height, width, CV_8UC1, cv::Scalar(40));
        expected.at<uchar>(c.pixel) = 255;
        // The infinity norm is the largest difference at any pixel, so 0 means the two images are
        // equal everywhere.
        EXPECT_EQ(cv::norm(pixels_of(gray.get()), expected, cv::NORM_INF), 0)
            << "corner " << c.corner.x << ", " << c.corner.y;
    }
}

// The circle is centred on the truncated pixel, not on the fractional corner. For the corners at
// 0, 0 and 63.99, 47.99 part of it falls outside the image, and what remains must match what
// cv::circle leaves after clipping.
TEST(MarkCorners, ColourGetsAPureGreenPixelAndACircleOfRadiusThree)
{
    // Three different values, so that passing the colour components in the wrong order shows up.
    const cv::Scalar circle_colour(30, 60, 200);
    for (const mark_case& c : mark_cases) {
        image_ptr frame = ipl_copy(cv::Mat(height, width, CV_8UC3, cv::Scalar(90, 90, 90)));
        const int count = 1;
        mark_corners_color(frame.get(), &c.corner, &count, circle_colour[0], circle_colour[1],
                           circle_colour[2]);
        cv::Mat expected(height, width, CV_8UC3, cv::Scalar(90, 90, 90));
        cv::circle(expected, c.pixel, 3, circle_colour, 1, cv::LINE_8);
        // Green is the middle channel, so this pixel reads the same in BGR and RGB order.
        expected.at<cv::Vec3b>(c.pixel) = cv::Vec3b(0, 255, 0);
        EXPECT_EQ(cv::norm(pixels_of(frame.get()), expected, cv::NORM_INF), 0)
            << "corner " << c.corner.x << ", " << c.corner.y;
    }
}

// The array holds three corners but the count says two. On a black image the number of nonzero
// pixels is the number of marks, and the third corner's pixel must still be 0.
TEST(MarkCorners, OnlyTheCountedCornersAreMarked)
{
    const CvPoint2D32f corners[] = {{3, 3}, {10, 10}, {20, 20}};
    image_ptr gray = ipl_copy(cv::Mat(height, width, CV_8UC1, cv::Scalar(0)));
    const int count = 2;
    mark_corners_gray(gray.get(), corners, &count);
    EXPECT_EQ(cv::countNonZero(pixels_of(gray.get())), 2);
    EXPECT_EQ(pixels_of(gray.get()).at<uchar>(20, 20), 0);
}

// A board of black and white cells: every inner crossing is a corner, and
// they lie one cell apart.
cv::Mat board(int cell, int columns, int rows)
{
    cv::Mat image(rows * cell, columns * cell, CV_8UC1, cv::Scalar(0));
    // Row r starts at column r % 2 and takes every second cell, so a cell is white where r + c is
    // even: columns 0, 2, 4 in row 0 and 1, 3, 5 in row 1.
    for (int r = 0; r < rows; ++r)
        for (int c = (r % 2); c < columns; c += 2)
            image(cv::Rect(c * cell, r * cell, cell, cell)).setTo(255);
    return image;
}

// Holds one picture with the workspace and corner array used to search it. Repeated calls to
// detect reuse the same workspace, so the tests that ask several bounds of one detector also check
// that nothing left from an earlier call changes a later one.
struct detector {
    explicit detector(const cv::Mat& gray_pixels) : gray(ipl_copy(gray_pixels)) {}
    // Detects into an array one point larger than the capacity, whose last
    // point is a guard that no detection may touch.
    int detect(int count)
    {
        // Refilling the whole array removes the corners of the call before and sets the guard
        // again. No real corner has a negative coordinate, so -7 cannot be mistaken for one.
        corners.assign(corner_capacity + 1, CvPoint2D32f{-7.0f, -7.0f});
        // count goes in as the bound, 0 meaning none but the array's capacity, and comes out as
        // the number found. It is this method's own copy, so the caller's value stays as it was.
        detect_corners(gray.get(), work, corners.data(), &count);
        EXPECT_EQ(corners[corner_capacity].x, -7.0f) << "detection wrote past the array";
        return count;
    }
    image_ptr gray;
    corner_workspace work;
    std::vector<CvPoint2D32f> corners;
};

TEST(DetectCorners, ANoBoundRequestStopsAtTheArrayCapacity)
{
    // 53 x 40 cells of 12 pixels: over 2,000 crossings, all 12 pixels apart.
    detector many(board(12, 53, 40));
    // The board has 52 x 39 = 2028 inner crossings, and their spacing of 12 exceeds the detector's
    // default minimum distance of 10, so spacing alone does not thin them out.
    EXPECT_EQ(many.detect(0), corner_capacity);
}

// Covers both sides of the bound: with more corners than wanted the count comes back unchanged,
// with fewer it drops to the number found.
TEST(DetectCorners, TheCountGoingInBoundsTheCornersComingOut)
{
    detector many(board(12, 53, 40));
    for (int wanted : {1, 120, 499, 500})
        EXPECT_EQ(many.detect(wanted), wanted) << "wanted " << wanted;
    // A board of 4 x 4 cells of 16 pixels has fewer corners than asked for:
    // its 9 inner crossings, each found on the pixel where four cells meet.
    detector few(board(16, 4, 4));
    // Must stop the test on failure, since the loop below reads nine entries.
    ASSERT_EQ(few.detect(120), 9);
    std::vector<std::pair<float, float>> found, crossings;
    for (int i = 0; i < 9; ++i)
        found.emplace_back(few.corners[i].x, few.corners[i].y);
    for (int x = 16; x <= 48; x += 16)
        for (int y = 16; y <= 48; y += 16)
            crossings.emplace_back(static_cast<float>(x), static_cast<float>(y));
    // The detector's order is by strength, which says nothing here, so the found corners are
    // sorted by x, then y. The crossings are already built in that order, with x in the outer
    // loop: (16, 16), (16, 32), (16, 48), (32, 16) and so on.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, crossings);
}

// Without gradients the response is zero everywhere, and a quality level relative to the strongest
// response must not let such pixels through, whether or not a bound is given.
TEST(DetectCorners, AFlatImageYieldsNoCorner)
{
    detector flat(cv::Mat(48, 64, CV_8UC1, cv::Scalar(128)));
    EXPECT_EQ(flat.detect(0), 0);
    EXPECT_EQ(flat.detect(120), 0);
}

// The map is an inverted threshold: a response above 0.0001 gives 0, anything else 255. The bright
// square covers pixels 20 to 43 both ways, hence the four corners looked up below.
TEST(HarrisMap, IsZeroAtCornersAnd255OnFlatGround)
{
    cv::Mat gray_pixels(64, 64, CV_8UC1, cv::Scalar(20));
    gray_pixels(cv::Rect(20, 20, 24, 24)).setTo(220);
    image_ptr gray = ipl_copy(gray_pixels);
    const CvSize size = cvGetSize(gray.get());
    image_ptr map(cvCreateImage(size, IPL_DEPTH_32F, 1));
    compute_harris_map(gray.get(), map.get(), 0.0001);

    const cv::Mat values = pixels_of(map.get());
    // Each comparison gives a mask, and their conjunction marks pixels that are neither 0 nor 255.
    EXPECT_EQ(cv::countNonZero((values != 0) & (values != 255)), 0) << "only 0 and 255";
    for (cv::Point corner : {cv::Point(20, 20), cv::Point(43, 20), cv::Point(20, 43), cv::Point(43, 43)})
        EXPECT_EQ(values.at<float>(corner), 0.0f) << "corner " << corner;
    // One point on the dark ground and one inside the square, both more than ten pixels from any
    // edge of it, so the gradient and block windows see only flat ground.
    EXPECT_EQ(values.at<float>(5, 5), 255.0f);
    EXPECT_EQ(values.at<float>(32, 32), 255.0f);
}

// Gray images of every kind the detector meets: noise, blurred noise (many
// near-equal responses), flat ground, and the synthetic scene, at sizes that
// leave one stripe or several, with the last stripe narrow or wide.
std::vector<std::pair<std::string, cv::Mat>> detector_images()
{
    // The order matters to callers: three pictures for each of 12 sizes, then two scenes, 38 in
    // all. Adding or moving entries changes which pictures the tests that index or step through
    // this list will use.
    std::vector<std::pair<std::string, cv::Mat>> images;
    // The fixed seed gives the same pictures on each call, so a failure can be repeated.
    cv::RNG rng(5);
    for (cv::Size size : {cv::Size(2, 2), cv::Size(3, 3), cv::Size(5, 7), cv::Size(17, 33), cv::Size(66, 50),
                          cv::Size(101, 203), cv::Size(129, 40), cv::Size(255, 31), cv::Size(333, 101),
                          cv::Size(642, 481), cv::Size(961, 541), cv::Size(1281, 63)}) {
        cv::Mat noise(size, CV_8UC1), blurred;
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(noise, blurred, cv::Size(5, 5), 2);
        // The list entry shares its pixels with the local Mat instead of copying them, which works
        // because noise and blurred are new in each round.
        images.emplace_back("noise", noise);
        images.emplace_back("blurred noise", blurred);
        images.emplace_back("flat", cv::Mat(size, CV_8UC1, cv::Scalar(77)));
    }
    for (cv::Size size : {cv::Size(318, 240), cv::Size(1923, 1081)}) {
        cv::Mat gray;
        cv::cvtColor(scene_frame(size.width, size.height, 7), gray, cv::COLOR_RGB2GRAY);
        images.emplace_back("scene", gray);
    }
    return images;
}

// Names a picture in failure messages by kind, width and height, such as "noise 66x50".
std::string described(const std::pair<std::string, cv::Mat>& image)
{
    return image.first + " " + std::to_string(image.second.cols) + "x" + std::to_string(image.second.rows);
}

// The detector is worked in stripes on many threads; its corners must be
// OpenCV's own, in OpenCV's order, for every bound.
TEST(DetectCorners, FindsExactlyWhatOpenCVsDetectorFinds)
{
    for (const auto& image : detector_images()) {
        detector d(image.second);
        for (int wanted : {0, 120, 1}) {
            std::vector<cv::Point2f> expected;
            // OpenCV takes a bound of 0 as no limit, whereas the detector stops at its array's
            // capacity, so 0 is replaced by that capacity. The other values must equal the
            // defaults of pair_settings, which detect relies on by passing no settings.
            cv::goodFeaturesToTrack(image.second, expected, wanted == 0 ? corner_capacity : wanted, 0.1, 10.0,
                                    cv::noArray(), 3, false, 0.4);
            const int found = d.detect(wanted);
            // Stops the test when the counts differ, because the loop below indexes both lists up
            // to found.
            ASSERT_EQ(found, static_cast<int>(expected.size())) << described(image) << ", wanted " << wanted;
            for (int i = 0; i < found; ++i)
                ASSERT_EQ(cv::Point2f(d.corners[i].x, d.corners[i].y), expected[i])
                    << described(image) << ", wanted " << wanted << ", corner " << i;
        }
    }
}

// The two requests share no image, workspace, array or count, so any difference from the separate
// runs comes from working them together.
TEST(DetectCorners, TwoImagesWorkedTogetherFindWhatEachFindsAlone)
{
    const auto images = detector_images();
    const cv::Mat& first = images[images.size() - 1].second;
    // Of 38 pictures, index 37 is the 1923x1081 scene and index 33 the 1281x63 noise: a large and
    // a flat, wide picture, so the two jobs differ much in size and shape.
    const cv::Mat& second = images[images.size() - 5].second;
    detector alone_first(first), alone_second(second);
    const int count_first = alone_first.detect(0), count_second = alone_second.detect(0);
    image_ptr gray_first = ipl_copy(first), gray_second = ipl_copy(second);
    corner_workspace work_first, work_second;
    std::vector<CvPoint2D32f> corners_first(corner_capacity), corners_second(corner_capacity);
    int together_first = 0, together_second = 0;
    const corner_request requests[] = {{gray_first.get(), &work_first, corners_first.data(), &together_first},
                                       {gray_second.get(), &work_second, corners_second.data(), &together_second}};
    detect_corners_together(requests, 2);
    ASSERT_EQ(together_first, count_first);
    ASSERT_EQ(together_second, count_second);
    for (int i = 0; i < count_first; ++i)
        EXPECT_EQ(cv::Point2f(corners_first[i].x, corners_first[i].y),
                  cv::Point2f(alone_first.corners[i].x, alone_first.corners[i].y));
    for (int i = 0; i < count_second; ++i)
        EXPECT_EQ(cv::Point2f(corners_second[i].x, corners_second[i].y),
                  cv::Point2f(alone_second.corners[i].x, alone_second.corners[i].y));
}

// The Harris map, worked in stripes, against OpenCV's response over the
// whole image and its threshold, as the C calls of the loop make them.
TEST(HarrisMap, EqualsOpenCVsResponseThresholdedOverTheWholeImage)
{
    for (const auto& image : detector_images()) {
        image_ptr gray = ipl_copy(image.second);
        image_ptr map(cvCreateImage(cvGetSize(gray.get()), IPL_DEPTH_32F, 1));
        compute_harris_map(gray.get(), map.get(), 0.0001);
        image_ptr response(cvCreateImage(cvGetSize(gray.get()), IPL_DEPTH_32F, 1));
        image_ptr expected(cvCreateImage(cvGetSize(gray.get()), IPL_DEPTH_32F, 1));
        cvCornerHarris(gray.get(), response.get(), 3, 3, 0.05);
        // Inverted, as in the map itself: responses above the threshold become 0 and the rest 255.
        cvThreshold(response.get(), expected.get(), 0.0001, 255.0, CV_THRESH_BINARY_INV);
        EXPECT_EQ(cv::norm(pixels_of(map.get()), pixels_of(expected.get()), cv::NORM_INF), 0) << described(image);
    }
}

// Settings away from the viewer's, each against OpenCV's detector and its
// Harris response with the same values, on every kind of image.
struct settings_case {
    const char* what;
    pair_settings settings;
};

// Starts from the default settings and applies one change, so each table row states only what
// differs. The lambdas capture nothing, which is what lets them convert to a plain function
// pointer.
pair_settings changed(void (*change)(pair_settings&))
{
    pair_settings s;
    change(s);
    return s;
}

// Distances 0 and 0.99 lie below 1, where OpenCV does no spacing at all; 1.5, 2.5 and 37.2 are not
// whole numbers; 1e7 exceeds the diagonal of any test picture, so one corner at most can remain.
// The bound of 20000 goes with no spacing and a low quality level so that many corners get
// through.
const settings_case detector_cases[] = {
    {"quality 0.01", changed([](pair_settings& s) { s.quality_level = 0.01; })},
    {"quality 1", changed([](pair_settings& s) { s.quality_level = 1; })},
    {"distance 0", changed([](pair_settings& s) { s.min_distance = 0; })},
    {"distance 0.99", changed([](pair_settings& s) { s.min_distance = 0.99, s.quality_level = 0.2; })},
    {"distance 1.5", changed([](pair_settings& s) { s.min_distance = 1.5; })},
    {"distance 2.5", changed([](pair_settings& s) { s.min_distance = 2.5; })},
    {"distance 37.2", changed([](pair_settings& s) { s.min_distance = 37.2; })},
    {"distance past the image", changed([](pair_settings& s) { s.min_distance = 1e7; })},
    {"block 1", changed([](pair_settings& s) { s.block_size = 1; })},
    {"block 2", changed([](pair_settings& s) { s.block_size = 2; })},
    {"block 7", changed([](pair_settings& s) { s.block_size = 7; })},
    {"block 31", changed([](pair_settings& s) { s.block_size = 31; })},
    {"Harris", changed([](pair_settings& s) { s.use_harris = true; })},
    {"Harris k 0.04, block 5", changed([](pair_settings& s) { s.use_harris = true, s.detector_k = 0.04, s.block_size = 5; })},
    {"Harris k 0", changed([](pair_settings& s) { s.use_harris = true, s.detector_k = 0; })},
    {"bound 7", changed([](pair_settings& s) { s.max_corners = 7; })},
    {"bound 20000", changed([](pair_settings& s) { s.max_corners = 20000, s.min_distance = 0, s.quality_level = 0.001; })},
};

TEST(DetectCorners, FindsWhatOpenCVsDetectorFindsWithOtherSettings)
{
    const auto images = detector_images();
    for (const settings_case& c : detector_cases) {
        const pair_settings& s = c.settings;
        // Every second picture keeps the run shorter. With three kinds per size the step of two
        // still meets noise, blurred noise and flat ground in turn; it also takes the 318x240
        // scene at index 36 and passes over the larger one at 37.
        for (size_t i = 0; i < images.size(); i += 2) {
            const cv::Mat& gray_pixels = images[i].second;
            std::vector<cv::Point2f> expected;
            cv::goodFeaturesToTrack(gray_pixels, expected, s.max_corners, s.quality_level, s.min_distance,
                                    cv::noArray(), s.block_size, 3, s.use_harris, s.detector_k);
            image_ptr gray = ipl_copy(gray_pixels);
            corner_workspace work;
            // Sized by this case's own bound, not by corner_capacity, plus one guard point that
            // must keep its -7.
            std::vector<CvPoint2D32f> corners(static_cast<size_t>(s.max_corners) + 1, CvPoint2D32f{-7.0f, -7.0f});
            // Zero asks for no bound beyond max_corners, the same limit given to OpenCV above.
            int found = 0;
            detect_corners(gray.get(), work, corners.data(), &found, s);
            EXPECT_EQ(corners[s.max_corners].x, -7.0f) << "detection wrote past the array";
            ASSERT_EQ(found, static_cast<int>(expected.size())) << c.what << ", " << described(images[i]);
            for (int k = 0; k < found; ++k)
                ASSERT_EQ(cv::Point2f(corners[k].x, corners[k].y), expected[k])
                    << c.what << ", " << described(images[i]) << ", corner " << k;
        }
    }
}

// With the threshold at -1e-5 flat ground, whose response is 0, lies above it and maps to 0
// instead of 255; only clearly negative responses, as along straight edges, give 255.
const settings_case harris_map_cases[] = {
    {"k 0.2", changed([](pair_settings& s) { s.harris_k = 0.2; })},
    {"threshold -1e-5", changed([](pair_settings& s) { s.harris_threshold = -1e-5; })},
    {"block 2, aperture 1", changed([](pair_settings& s) { s.harris_block_size = 2, s.harris_aperture = 1; })},
    {"block 5, aperture 5", changed([](pair_settings& s) { s.harris_block_size = 5, s.harris_aperture = 5, s.harris_threshold = 1e-3; })},
    {"block 31, aperture 7, k 1", changed([](pair_settings& s) { s.harris_block_size = 31, s.harris_aperture = 7, s.harris_k = 1; })},
    {"block 3, aperture 7", changed([](pair_settings& s) { s.harris_aperture = 7, s.harris_threshold = 10; })},
};

TEST(HarrisMap, EqualsOpenCVsResponseThresholdedWithOtherSettings)
{
    const auto images = detector_images();
    for (const settings_case& c : harris_map_cases) {
        const pair_settings& s = c.settings;
        for (size_t i = 0; i < images.size(); i += 2) {
            image_ptr gray = ipl_copy(images[i].second);
            image_ptr map(cvCreateImage(cvGetSize(gray.get()), IPL_DEPTH_32F, 1));
            compute_harris_map(gray.get(), map.get(), s);
            cv::Mat response, expected;
            // The border has to be named, because cornerHarris reflects the picture at its edges
            // by default while the map repeats the edge pixels; the outermost pixels would differ
            // otherwise.
            cv::cornerHarris(images[i].second, response, s.harris_block_size, s.harris_aperture, s.harris_k,
                             cv::BORDER_REPLICATE);
            cv::threshold(response, expected, s.harris_threshold, 255.0, cv::THRESH_BINARY_INV);
            EXPECT_EQ(cv::norm(pixels_of(map.get()), expected, cv::NORM_INF), 0) << c.what << ", " << described(images[i]);
        }
    }
}

// The responses themselves, bit for bit, as the stripes write them in place
// against OpenCV's over the whole image: a last-bit difference would change
// a detection only where two responses nearly tie, which the images above
// may never show.
TEST(CornerResponse, StripesGiveTheWholeImagesResponseBitForBit)
{
    // Pairs each striped response, which works on a range of columns, with the OpenCV call that
    // does the whole picture. Both sides of a pair must use the same border rule: the default one
    // for the minimum eigenvalue, the repeated edge for Harris.
    const struct {
        const char* name;
        corner_columns_call ours;
        corner_response_call opencv;
    } responses[] = {
        {"minimum eigenvalue",
         [](const cv::Mat& gray, cv::Mat& response, cv::Range columns) {
             return min_eigen_3x3(gray, response, cv::BORDER_DEFAULT, columns);
         },
         [](const cv::Mat& gray, cv::Mat& response) { cv::cornerMinEigenVal(gray, response, 3, 3); }},
        {"Harris",
         [](const cv::Mat& gray, cv::Mat& response, cv::Range columns) {
             return harris_3x3(gray, response, 0.05, cv::BORDER_REPLICATE, columns);
         },
         [](const cv::Mat& gray, cv::Mat& response) {
             cv::cornerHarris(gray, response, 3, 3, 0.05, cv::BORDER_REPLICATE);
         }},
    };
    for (const auto& image : detector_images())
        for (const auto& r : responses) {
            cv::Mat whole, striped;
            r.opencv(image.second, whole);
            // The job names the picture, where the response goes and a place for the strongest
            // value, which corner_responses fills in.
            corner_response_job job = {image.second, &striped, 0.0};
            corner_responses(&job, 1, r.ours);
            // The sizes must agree before memcmp reads whole.total() floats from both buffers.
            // Comparing bytes is stricter than comparing values, since it also tells 0 from -0.
            ASSERT_EQ(striped.size(), whole.size());
            EXPECT_EQ(std::memcmp(striped.data, whole.data, whole.total() * sizeof(float)), 0)
                << described(image) << ", " << r.name;
            // The quality level is a fraction of the strongest response, so an inexact maximum
            // would shift the cut-off for the whole picture.
            double strongest = 0;
            cv::minMaxLoc(whole, nullptr, &strongest);
            EXPECT_EQ(job.strongest, strongest) << described(image) << ", " << r.name;
        }
}

}  // namespace
