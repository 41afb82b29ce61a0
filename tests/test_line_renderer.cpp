/*
 * Draws Hough lines into plain frames and checks which pixels change and in which colour, first
 * against worked numbers, then against reference_line. For each column x the row value is
 * (distance - x * cos) / sin, rounded, and it is painted at the frame's height minus that value,
 * so lines appear upside down. Angle 0 fills one column in green, steep angles up to 27 give
 * vertical runs in magenta, and flatter ones give one red pixel a column. Most tests go through
 * draw, which returns the result as a painted; the last two compare row_values across simd levels
 * and lines drawn in stripes.
 */
#include <gtest/gtest.h>

#include <map>

#include "sudrik/line_geometry.h"
#include "sudrik/line_renderer.h"
#include "sudrik/simd_kernels.h"
#include "tests/hough_reference.h"
#include "tests/test_video.h"

namespace {

const cv::Vec3b background(7, 7, 7);
const cv::Vec3b green(0, 255, 0);
const cv::Vec3b magenta(255, 0, 255);
const cv::Vec3b red(0, 0, 255);

// A pixel counts as painted when it differs from the background, which is none of the line
// colours. Rows are collected from the top down, so the list of each column ascends and can be
// compared directly with range.
struct painted {
    cv::Mat pixels;
    // Rows painted in each column, and the colours used.
    std::map<int, std::vector<int>> rows_of_column;
    std::vector<cv::Vec3b> colours;
    int count = 0;
};

painted draw(cv::Size size, unsigned distance, unsigned angle)
{
    image_ptr frame = ipl_copy(cv::Mat(size, CV_8UC3, cv::Scalar(7, 7, 7)), 0xAB);
    draw_hough_line(frame.get(), distance, angle);
    // Alignment bytes are never written.
    for (int r = 0; r < frame->height; ++r)
        for (int b = 3 * frame->width; b < frame->widthStep; ++b)
            EXPECT_EQ(static_cast<unsigned char>(frame->imageData[r * frame->widthStep + b]), 0xAB)
                << "alignment byte " << b << " of row " << r << " written";
    painted p;
    p.pixels = pixels_of(frame.get());
    for (int r = 0; r < size.height; ++r)
        for (int x = 0; x < size.width; ++x) {
            const cv::Vec3b v = p.pixels.at<cv::Vec3b>(r, x);
            if (v == background)
                continue;
            p.rows_of_column[x].push_back(r);
            if (std::find(p.colours.begin(), p.colours.end(), v) == p.colours.end())
                p.colours.push_back(v);
            ++p.count;
        }
    return p;
}

// Both ends are included; the result is empty when last is below first.
std::vector<int> range(int first, int last)
{
    std::vector<int> v;
    for (int i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

const cv::Size vga(640, 480);

TEST(DrawHoughLine, AngleZeroPaintsTheColumnGreen)
{
    const painted p = draw(vga, 5, 0);
    EXPECT_EQ(p.count, 480);
    EXPECT_EQ(p.rows_of_column.at(5), range(0, 479));
    EXPECT_EQ(p.colours, std::vector<cv::Vec3b>{green});
}

TEST(DrawHoughLine, AngleZeroAtOrPastTheWidthPaintsNothing)
{
    for (unsigned distance : {640u, 641u, 799u})
        EXPECT_EQ(draw(vga, distance, 0).count, 0) << "distance " << distance;
    EXPECT_EQ(draw(vga, 639, 0).count, 480);
}

// Rows outside the frame are dropped, not clamped: distance 0 would be row 480, one below the
// last, and distance 481 would be row -1, one above the first.
struct row_case {
    unsigned distance;
    int painted_row;  // -1: nothing painted
};

// At 90 degrees every column has the row value distance, painted at row 480 - distance.
const row_case row_cases[] = {{100, 380}, {0, -1}, {480, 0}, {481, -1}, {1, 479}};

TEST(DrawHoughLine, NinetyDegreesPaintsARowFromTheBottom)
{
    for (const row_case& c : row_cases) {
        const painted p = draw(vga, c.distance, 90);
        if (c.painted_row < 0) {
            EXPECT_EQ(p.count, 0) << "distance " << c.distance;
            continue;
        }
        EXPECT_EQ(p.count, 640) << "distance " << c.distance;
        for (const auto& [column, rows] : p.rows_of_column)
            EXPECT_EQ(rows, std::vector<int>{c.painted_row}) << "distance " << c.distance << ", column " << column;
        EXPECT_EQ(p.colours, std::vector<cv::Vec3b>{red});
    }
}

TEST(DrawHoughLine, FortyFiveDegreesPaintsOnePixelPerColumn)
{
    const painted p = draw(vga, 100, 45);
    // Column 0 has the value 100 / sin 45 = 141.4, rounded to 141 and painted at row 339. The
    // value falls by 1 a column, so column 140 reaches row 479 and column 141, with the value 0,
    // would be row 480. Columns 0 to 140 make 141 pixels.
    EXPECT_EQ(p.count, 141);
    for (int x = 0; x <= 140; ++x)
        EXPECT_EQ(p.rows_of_column.at(x), std::vector<int>{339 + x}) << "column " << x;
}

TEST(DrawHoughLine, TwentyEightDegreesLeavesHoles)
{
    const painted p = draw(vga, 300, 28);
    EXPECT_EQ(p.count, 255);
    EXPECT_EQ(p.rows_of_column.begin()->first, 85);
    EXPECT_EQ(p.rows_of_column.rbegin()->first, 339);
    // The value falls by cos / sin = 1.88 a column: 479.1 at column 85 and 477.3 at column 86 give
    // rows 1 and 3, and row 2 stays empty. Column 84 would have 481, which is above the frame, so
    // the line starts at 85; columns 85 to 339 make 255 pixels.
    EXPECT_EQ(p.rows_of_column.at(85), std::vector<int>{1});
    EXPECT_EQ(p.rows_of_column.at(86), std::vector<int>{3});
    EXPECT_EQ(p.rows_of_column.at(339), std::vector<int>{479});
    EXPECT_EQ(p.colours, std::vector<cv::Vec3b>{red});
}

// Every row from first_row to the bottom is painted exactly once, in
// consecutive columns, and column by column the runs go down.
void expect_gapless_staircase(const painted& p, int first_row, const std::string& context)
{
    // The map yields columns in ascending order, so the joined row lists equal one unbroken range
    // only if no row is missing, painted twice or out of order.
    std::vector<int> rows;
    int previous_column = -1;
    for (const auto& [column, column_rows] : p.rows_of_column) {
        if (previous_column >= 0) {
            EXPECT_EQ(column, previous_column + 1) << context;
        }
        previous_column = column;
        EXPECT_EQ(column_rows, range(column_rows.front(), column_rows.back())) << context << ", column " << column;
        rows.insert(rows.end(), column_rows.begin(), column_rows.end());
    }
    EXPECT_EQ(rows, range(first_row, 479)) << context;
    EXPECT_EQ(p.colours, std::vector<cv::Vec3b>{magenta}) << context;
}

TEST(DrawHoughLine, SteepLinesAreGaplessStaircases)
{
    const painted ten = draw(vga, 50, 10);
    EXPECT_EQ(ten.count, 288);
    // Column 0 has the value 50 / sin 10 = 287.9, rounded to 288, which is row 192. Column 1 has
    // 282, which is row 198, so the run of column 0 fills the rows up to 197.
    EXPECT_EQ(ten.rows_of_column.at(0), range(192, 197));
    EXPECT_EQ(ten.rows_of_column.at(1), range(198, 202));
    EXPECT_EQ(ten.rows_of_column.at(50), range(476, 479));
    expect_gapless_staircase(ten, 192, "10 degrees, distance 50");

    // Here the value falls by 1.96 a column, so a run holds at most 2 rows. Column 92 has the
    // value 480 and so starts exactly at row 0.
    const painted steepest = draw(vga, 300, 27);
    EXPECT_EQ(steepest.count, 480);
    EXPECT_EQ(steepest.rows_of_column.begin()->first, 92);
    EXPECT_EQ(steepest.rows_of_column.rbegin()->first, 336);
    for (const auto& [column, rows] : steepest.rows_of_column)
        EXPECT_LE(rows.size(), 2u) << "column " << column;
    expect_gapless_staircase(steepest, 0, "27 degrees, distance 300");
}

TEST(DrawHoughLine, OneDegreeStartsAtTheFirstColumnInsideTheFrame)
{
    const painted p = draw(vga, 630, 1);
    EXPECT_EQ(p.count, 464);
    EXPECT_EQ(p.rows_of_column.begin()->first, 622);
    // Column 622 has the value 464, which is row 480 - 464 = 16. Column 621 would have 521, above
    // the frame, and is skipped whole, so rows 0 to 15 stay blank although its run would have
    // crossed them. The value falls by 57.3 a column, hence runs of 57 or 58 rows.
    EXPECT_EQ(p.rows_of_column.at(622).front(), 16);
    for (int column = 622; column <= 629; ++column) {
        const size_t run = p.rows_of_column.at(column).size();
        EXPECT_TRUE(run == 57 || run == 58) << "column " << column << " holds " << run;
    }
    EXPECT_EQ(p.rows_of_column.at(630), range(475, 479));
    expect_gapless_staircase(p, 16, "1 degree, distance 630");
}

TEST(DrawHoughLine, NothingIsPaintedWithoutAStartColumnOrFromRowHeight)
{
    EXPECT_EQ(draw(vga, 0, 1).count, 0) << "the value of column 0 is 0";
    // At 1 degree and distance 799 every column's value lies far below the frame.
    EXPECT_EQ(draw(vga, 799, 1).count, 0);
    EXPECT_EQ(draw(cv::Size(1, 1), 799, 5).count, 0);
}

TEST(DrawHoughLine, TheLastColumnsRunEndsWhereTheNextColumnsWouldBegin)
{
    // At 1 degree and distance 645 the line leaves a 640-column frame through
    // its right edge: column 639 has the value 349 and column 640 would have 292.
    const painted p = draw(vga, 645, 1);
    EXPECT_EQ(p.rows_of_column.rbegin()->first, 639);
    // The run goes from row 480 - 349 = 131 to row 187, just above the 188 where column 640 would
    // begin. The value of the next column is therefore needed even when the frame has no such
    // column.
    EXPECT_EQ(p.rows_of_column.at(639), range(131, 480 - 292 - 1));
    // In a frame wide enough the same line goes on to the bottom row.
    const painted wide = draw(cv::Size(960, 480), 645, 1);
    EXPECT_EQ(wide.rows_of_column.at(639), range(131, 480 - 292 - 1));
    EXPECT_GT(wide.rows_of_column.rbegin()->first, 639);
    expect_gapless_staircase(wide, wide.rows_of_column.begin()->second.front(), "960 columns");
}

TEST(DrawHoughLine, ALaterLinePaintsOverAnEarlierOne)
{
    image_ptr frame = ipl_copy(cv::Mat(vga, CV_8UC3, cv::Scalar(7, 7, 7)));
    draw_hough_line(frame.get(), 5, 0);
    draw_hough_line(frame.get(), 100, 90);
    EXPECT_EQ(pixels_of(frame.get()).at<cv::Vec3b>(380, 5), red);
    draw_hough_line(frame.get(), 5, 0);
    EXPECT_EQ(pixels_of(frame.get()).at<cv::Vec3b>(380, 5), green);
}

// Every angle and a spread of distances on frames of several widths, wide
// ones included, against the plain rules.
TEST(DrawHoughLine, EqualsThePlainRulesAtEveryAngleAndWidth)
{
    for (cv::Size size : {cv::Size(960, 540), cv::Size(642, 100), cv::Size(4100, 60),
                          cv::Size(2, 2), cv::Size(1, 7)}) {
        const cv::Mat blank(size, CV_8UC3, cv::Scalar(7, 7, 7));
        image_ptr frame = ipl_copy(blank);
        // This header shares the pixels of frame, so copying blank into it wipes the frame in
        // place before each line. It works because size and type match; otherwise copyTo would
        // need a new buffer and the frame would keep its old lines.
        const cv::Mat frame_pixels = cv::cvarrToMat(frame.get());
        cv::Mat expected;
        for (unsigned angle = 0; angle < most_angles; ++angle) {
            for (unsigned distance : {0u, 3u, 199u, 479u, 641u, 799u}) {
                blank.copyTo(frame_pixels);
                blank.copyTo(expected);
                draw_hough_line(frame.get(), distance, angle);
                reference_line(expected, distance, angle);
                ASSERT_EQ(cv::norm(frame_pixels, expected, cv::NORM_INF), 0)
                    << size << ", angle " << angle << ", distance " << distance;
            }
        }
    }
}

// Row values a run of columns at a time, at every level this processor
// runs, against the formula column by column.
TEST(RowValues, EveryLevelEqualsTheFormula)
{
    for (simd_level level : {simd_level::sse2, simd_level::avx2, simd_level::avx512}) {
        if (!simd_level_available(level)) {
            std::printf("this processor has no %s: its row values are not checked\n", simd_level_name(level));
            continue;
        }
        // Angle 0 is left out because it fills a whole column and has no single row for each
        // column. The counts 7, 8, 9 and 17 lie on and beside whole groups of 8 and 16, so columns
        // left over after the last full group are checked too.
        for (unsigned angle = 1; angle < most_angles; ++angle)
            for (unsigned distance : {0u, 3u, 479u, 799u})
                for (int first : {0, 5, 4097})
                    for (int count : {1, 2, 3, 7, 8, 9, 17, 4101}) {
                        const hough_line line = hough_line_of(distance, angle);
                        std::vector<std::uint32_t> rows(count);
                        row_values(level, distance, line.cos_theta, line.sin_theta, first, count, rows.data());
                        for (int i = 0; i < count; ++i)
                            ASSERT_EQ(rows[i], row_value(distance, line.cos_theta, line.sin_theta, first + i))
                                << simd_level_name(level) << ", angle " << angle << ", distance " << distance
                                << ", column " << first + i;
                    }
    }
}

// Painted stripe by stripe, in any cut, a line is the line painted whole.
TEST(DrawHoughLineColumns, StripesTogetherPaintTheWholeLine)
{
    const cv::Size size(203, 120);
    const cv::Mat blank(size, CV_8UC3, cv::Scalar(7, 7, 7));
    for (unsigned angle = 0; angle < 135; ++angle)
        for (unsigned distance : {0u, 17u, 119u, 200u, 250u}) {
            image_ptr whole = ipl_copy(blank);
            draw_hough_line(whole.get(), distance, angle);
            for (int width : {1, 2, 32, 64, 202}) {
                image_ptr striped = ipl_copy(blank);
                // Each stripe runs from first up to, but not including, its end, which is where
                // the next one starts. A steep run at a stripe's last column ends where the
                // following column begins, so drawing has to look at a column outside the stripe;
                // a width of 1 tests this at every column. A width of 202 leaves a last stripe of
                // a single column, 202.
                for (int first = 0; first < size.width; first += width)
                    draw_hough_line_columns(striped.get(), hough_line_of(distance, angle), first,
                                            std::min(size.width, first + width));
                ASSERT_EQ(cv::norm(pixels_of(striped.get()), pixels_of(whole.get()), cv::NORM_INF), 0)
                    << "angle " << angle << ", distance " << distance << ", stripes of " << width;
            }
        }
}

}  // namespace
