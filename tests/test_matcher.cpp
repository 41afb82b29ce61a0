#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "pelmar/matcher.h"
#include "tests/test_video.h"

// Matches compare field by field, and print so, where gtest and the
// standard library look for them: beside the type.
bool operator==(const corner_match& a, const corner_match& b)
{
    return a.corner1 == b.corner1 && a.corner2 == b.corner2 && a.sum1 == b.sum1 && a.sum2 == b.sum2
           && a.colour == b.colour;
}

void PrintTo(const corner_match& m, std::ostream* out)
{
    *out << "{" << m.corner1 << ", " << m.corner2 << ", " << m.sum1 << ", " << m.sum2 << ", colour " << m.colour << "}";
}

namespace {

constexpr int side = 32;

// A gray image in which nearly every pixel has a value of its own.
uchar value_at(int row, int column) { return static_cast<uchar>((row * 37 + column * 11) % 256); }

cv::Mat numbered_image()
{
    cv::Mat image(side, side, CV_8UC1);
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c)
            image.at<uchar>(r, c) = value_at(r, c);
    return image;
}

struct patch_case {
    CvPoint2D32f corner;
    int patch_size;
    std::vector<int> rows;     // image row of each patch row
    std::vector<int> columns;  // image column of each patch column
};

const patch_case patch_cases[] = {
    // Centred 3 x 3 block; truncation toward zero.
    {{10.7f, 20.2f}, 3, {19, 20, 21}, {9, 10, 11}},
    // Top-edge rule: y - 1 <= 0 takes every row from row 0.
    {{5.0f, 1.0f}, 3, {0, 0, 0}, {4, 5, 6}},
    {{5.0f, 0.0f}, 3, {0, 0, 0}, {4, 5, 6}},
    {{5.0f, 1.5f}, 3, {0, 1, 2}, {4, 5, 6}},
    // The offset is patch_size - 2, not patch_size / 2.
    {{8.0f, 8.0f}, 4, {6, 7, 8, 9}, {6, 7, 8, 9}},
    {{8.0f, 8.0f}, 5, {5, 6, 7, 8, 9}, {5, 6, 7, 8, 9}},
    {{8.0f, 8.0f}, 1, {9}, {9}},
    // Outside the image the nearest pixel inside is read.
    {{0.0f, 10.0f}, 3, {9, 10, 11}, {0, 0, 1}},
    {{31.0f, 10.0f}, 3, {9, 10, 11}, {30, 31, 31}},
    {{10.0f, 31.9f}, 3, {30, 31, 31}, {9, 10, 11}},
    {{31.0f, 31.0f}, 4, {29, 30, 31, 31}, {29, 30, 31, 31}},
    // Above the top where the top-edge rule does not apply (y - 3 > 0).
    {{3.0f, 4.0f}, 7, {0, 0, 1, 2, 3, 4, 5}, {0, 0, 0, 1, 2, 3, 4}},
};

TEST(ExtractPatches, TakesEachPatchRowByRowFromTheRuledRowsAndColumns)
{
    image_ptr image = ipl_copy(numbered_image(), 0xEE);
    for (const patch_case& c : patch_cases) {
        unsigned char** patches = extract_patches(image.get(), &c.corner, 1, c.patch_size);
        ASSERT_NE(patches, nullptr);
        for (int j = 0; j < c.patch_size; ++j)
            for (int k = 0; k < c.patch_size; ++k)
                EXPECT_EQ(patches[0][j * c.patch_size + k], value_at(c.rows[j], c.columns[k]))
                    << "corner (" << c.corner.x << ", " << c.corner.y << "), size " << c.patch_size
                    << ", patch row " << j << ", column " << k;
        release_patches(patches, 1);
    }
}

TEST(ExtractPatches, KeepsTheOrderOfTheCorners)
{
    image_ptr image = ipl_copy(numbered_image());
    const CvPoint2D32f corners[] = {{4, 4}, {20, 9}, {9, 20}};
    unsigned char** patches = extract_patches(image.get(), corners, 3, 3);
    ASSERT_NE(patches, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(patches[i][4], value_at(static_cast<int>(corners[i].y), static_cast<int>(corners[i].x)))
            << "corner " << i;
    release_patches(patches, 3);
}

TEST(ExtractPatches, ANullImageGivesNoPatches)
{
    const CvPoint2D32f corners[] = {{4, 4}, {20, 9}};
    for (int count : {0, 1, 2})
        EXPECT_EQ(extract_patches(nullptr, corners, count, 3), nullptr) << "count " << count;
}

// The palette, in the order matches take it.
const cv::Scalar palette[] = {
    {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255},
    {100, 0, 100}, {0, 255, 125}, {255, 255, 255}, {255, 0, 255}, {10, 20, 180},
};

// Two gray images of flat ground (value 10) on which each corner gets a 3 x 3
// block whose sum is chosen, and two black colour frames to circle into.
struct match_scene {
    match_scene() : gray1(side * 4, side * 4, CV_8UC1, cv::Scalar(10)), gray2(gray1.clone()) {}

    void add(cv::Mat& gray, std::vector<CvPoint2D32f>& corners, cv::Point at, int sum)
    {
        gray(cv::Rect(at.x - 1, at.y - 1, 3, 3)).setTo(sum / 9);
        gray.at<uchar>(at) = static_cast<uchar>(sum - 8 * (sum / 9));
        corners.push_back(CvPoint2D32f{at.x + 0.6f, at.y + 0.3f});
    }
    void add_first(cv::Point at, int sum) { add(gray1, corners1, at, sum); }
    void add_second(cv::Point at, int sum) { add(gray2, corners2, at, sum); }

    // The pairs matched, in the order drawn.
    std::vector<corner_match> match(int tolerance = 2)
    {
        g1 = ipl_copy(gray1);
        g2 = ipl_copy(gray2);
        frame1 = ipl_copy(cv::Mat(gray1.size(), CV_8UC3, cv::Scalar(0, 0, 0)));
        frame2 = ipl_copy(cv::Mat(gray1.size(), CV_8UC3, cv::Scalar(0, 0, 0)));
        std::vector<corner_match> matches;
        match_corners(g1.get(), g2.get(), frame1.get(), frame2.get(), corners1.data(), corners2.data(), tolerance,
                      static_cast<int>(corners1.size()), static_cast<int>(corners2.size()), 3, &matches);
        return matches;
    }

    cv::Mat gray1, gray2;
    std::vector<CvPoint2D32f> corners1, corners2;
    image_ptr g1, g2, frame1, frame2;
};

// The colour of the circle of radius 5 around centre, read at its rightmost
// point; black where no circle was drawn.
cv::Vec3b circle_colour(const IplImage* frame, cv::Point centre)
{
    return pixels_of(frame).at<cv::Vec3b>(centre + cv::Point(5, 0));
}

cv::Vec3b as_bytes(const cv::Scalar& s)
{
    return cv::Vec3b(static_cast<uchar>(s[0]), static_cast<uchar>(s[1]), static_cast<uchar>(s[2]));
}

struct difference_case {
    int sum1;
    int sum2;
    bool matches;
};

// With tolerance 2 only a difference of exactly 1 matches, either way round.
const difference_case difference_cases[] = {
    {900, 901, true}, {901, 900, true}, {900, 900, false}, {900, 902, false},
    {902, 900, false}, {0, 1, true}, {2200, 2201, true}, {500, 1500, false},
};

TEST(MatchCorners, MatchesOnlySumsThatDifferByLessThanTheToleranceButNotZero)
{
    for (const difference_case& c : difference_cases) {
        match_scene scene;
        scene.add_first({20, 20}, c.sum1);
        scene.add_second({60, 40}, c.sum2);
        const std::vector<corner_match> expected_matches =
            c.matches ? std::vector<corner_match>{{0, 0, c.sum1, c.sum2, 0}} : std::vector<corner_match>{};
        EXPECT_EQ(scene.match(), expected_matches) << c.sum1 << " vs " << c.sum2;
        const cv::Vec3b expected = c.matches ? as_bytes(palette[0]) : cv::Vec3b(0, 0, 0);
        EXPECT_EQ(circle_colour(scene.frame1.get(), {20, 20}), expected) << c.sum1 << " vs " << c.sum2;
        EXPECT_EQ(circle_colour(scene.frame2.get(), {60, 40}), expected) << c.sum1 << " vs " << c.sum2;
    }
}

TEST(MatchCorners, AWiderToleranceAdmitsLargerDifferences)
{
    match_scene scene;
    scene.add_first({20, 20}, 900);
    scene.add_second({60, 40}, 903);
    EXPECT_EQ(scene.match(4), (std::vector<corner_match>{{0, 0, 900, 903, 0}}));
    EXPECT_EQ(circle_colour(scene.frame1.get(), {20, 20}), as_bytes(palette[0]));
}

TEST(MatchCorners, DrawsACircleOfRadiusFiveAtTheTruncatedCentre)
{
    match_scene scene;
    scene.add_first({20, 20}, 900);
    scene.add_second({60, 40}, 901);
    scene.match();
    cv::Mat expected(scene.gray1.size(), CV_8UC3, cv::Scalar(0, 0, 0));
    cv::circle(expected, {20, 20}, 5, palette[0], 1, cv::LINE_8);
    EXPECT_EQ(cv::norm(pixels_of(scene.frame1.get()), expected, cv::NORM_INF), 0);
    expected.setTo(0);
    cv::circle(expected, {60, 40}, 5, palette[0], 1, cv::LINE_8);
    EXPECT_EQ(cv::norm(pixels_of(scene.frame2.get()), expected, cv::NORM_INF), 0);
}

TEST(MatchCorners, TakesThePaletteInLoopOrderAndWrapsAfterTen)
{
    // One corner of the first frame matches eleven of the second.
    match_scene scene;
    scene.add_first({10, 10}, 900);
    std::vector<cv::Point> centres;
    for (int j = 0; j < 11; ++j) {
        centres.emplace_back(20 + 12 * (j % 6), 40 + 20 * (j / 6));
        scene.add_second(centres.back(), j % 2 ? 899 : 901);
    }
    const std::vector<corner_match> matches = scene.match();
    ASSERT_EQ(matches.size(), 11u);
    for (int j = 0; j < 11; ++j)
        EXPECT_EQ(matches[j], (corner_match{0, j, 900, j % 2 ? 899 : 901, j % 10})) << "match " << j;
    for (int j = 0; j < 11; ++j)
        EXPECT_EQ(circle_colour(scene.frame2.get(), centres[j]), as_bytes(palette[j % 10]))
            << "match " << j;
    // Its own circle was drawn eleven times; the last, entry 0 again, shows.
    EXPECT_EQ(circle_colour(scene.frame1.get(), {10, 10}), as_bytes(palette[0]));
}

TEST(MatchCorners, ACornerMatchedThreeTimesShowsTheThirdColour)
{
    match_scene scene;
    scene.add_first({10, 10}, 900);
    scene.add_first({30, 10}, 300);  // matches nothing
    scene.add_first({50, 10}, 1200);
    for (int j = 0; j < 3; ++j)
        scene.add_second({20 + 20 * j, 60}, 901);
    scene.add_second({100, 60}, 1201);
    EXPECT_EQ(scene.match(), (std::vector<corner_match>{{0, 0, 900, 901, 0}, {0, 1, 900, 901, 1}, {0, 2, 900, 901, 2},
                                                         {2, 3, 1200, 1201, 3}}));
    EXPECT_EQ(circle_colour(scene.frame1.get(), {10, 10}), as_bytes(palette[2]));
    EXPECT_EQ(circle_colour(scene.frame1.get(), {30, 10}), cv::Vec3b(0, 0, 0));
    // The outer loop runs over the first frame: its third corner's match is the fourth.
    EXPECT_EQ(circle_colour(scene.frame1.get(), {50, 10}), as_bytes(palette[3]));
    EXPECT_EQ(circle_colour(scene.frame2.get(), {100, 60}), as_bytes(palette[3]));
}

TEST(MatchCorners, EveryCallStartsAtTheFirstColour)
{
    match_scene scene;
    scene.add_first({10, 10}, 900);
    for (int j = 0; j < 7; ++j)
        scene.add_second({20 + 12 * j, 60}, 901);
    scene.match();
    EXPECT_EQ(circle_colour(scene.frame1.get(), {10, 10}), as_bytes(palette[6]));
    scene.match();
    EXPECT_EQ(circle_colour(scene.frame2.get(), {20, 60}), as_bytes(palette[0]));
}

TEST(MatchCorners, NoCornersOnEitherSideDrawsNothing)
{
    for (int side_with_corners : {0, 1, 2}) {
        match_scene scene;
        if (side_with_corners == 1)
            scene.add_first({20, 20}, 900);
        if (side_with_corners == 2)
            scene.add_second({20, 20}, 901);
        EXPECT_TRUE(scene.match().empty()) << side_with_corners;
        EXPECT_EQ(cv::countNonZero(pixels_of(scene.frame1.get()).reshape(1)), 0) << side_with_corners;
        EXPECT_EQ(cv::countNonZero(pixels_of(scene.frame2.get()).reshape(1)), 0) << side_with_corners;
    }
}

}  // namespace
