#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "sudrik/hough_acc.h"
#include "sudrik/peak_scan.h"
#include "sudrik/line_pipeline.h"
#include "tests/hough_reference.h"
#include "tests/test_video.h"

namespace {

void set_cell(int angle, int distance, int votes) { hough_acc[angle * hough_distances + distance] = votes; }

// The lines of every cell of hough_acc above the viewer's threshold, painted.
void paint_peaks(IplImage* frame)
{
    std::vector<hough_peak> peaks;
    find_peaks(hough_acc, vote_threshold, peaks);
    paint_lines(frame, peaks);
}

TEST(PaintPeaks, DrawsCellsAbove100VotesOnly)
{
    std::memset(hough_acc, 0, sizeof hough_acc);
    set_cell(90, 100, 100);   // exactly 100: not drawn
    set_cell(90, 200, 101);   // drawn
    set_cell(0, 5, 5000);     // drawn
    set_cell(45, 10, -7);     // negative counts are below the threshold too
    image_ptr frame = ipl_copy(cv::Mat(480, 640, CV_8UC3, cv::Scalar(7, 7, 7)));
    paint_peaks(frame.get());
    cv::Mat expected(480, 640, CV_8UC3, cv::Scalar(7, 7, 7));
    reference_line(expected, 5, 0);
    reference_line(expected, 200, 90);
    EXPECT_EQ(cv::norm(pixels_of(frame.get()), expected, cv::NORM_INF), 0);
}

TEST(PaintPeaks, PaintsInScanOrderAngleFirst)
{
    // A line at angle 0 is painted before one at angle 90: where they cross
    // the later one, red, shows, whatever their distances.
    std::memset(hough_acc, 0, sizeof hough_acc);
    set_cell(0, 700, 200);
    set_cell(90, 1, 200);
    image_ptr frame = ipl_copy(cv::Mat(100, 800, CV_8UC3, cv::Scalar(7, 7, 7)));
    paint_peaks(frame.get());
    EXPECT_EQ(pixels_of(frame.get()).at<cv::Vec3b>(99, 700), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(pixels_of(frame.get()).at<cv::Vec3b>(50, 700), cv::Vec3b(0, 255, 0));
    std::memset(hough_acc, 0, sizeof hough_acc);
}

// Many lines crossing one another, painted on OpenCV's threads in stripes
// of columns: the frame is the one painted line after line in scan order.
TEST(PaintPeaks, ManyCrossingLinesEndAsPaintedOneAfterAnother)
{
    std::memset(hough_acc, 0, sizeof hough_acc);
    cv::RNG rng(3);
    for (int i = 0; i < 600; ++i)
        set_cell(rng.uniform(0, hough_angles), rng.uniform(0, hough_distances), rng.uniform(101, 500));
    cv::Mat expected(300, 1001, CV_8UC3, cv::Scalar(7, 7, 7));
    image_ptr frame = ipl_copy(expected);
    paint_peaks(frame.get());
    for (int a = 0; a < hough_rows; ++a)
        for (int d = 0; d < hough_distances; ++d)
            if (hough_acc[a * hough_distances + d] > 100)
                reference_line(expected, static_cast<unsigned>(d), static_cast<unsigned>(a));
    EXPECT_EQ(cv::norm(pixels_of(frame.get()), expected, cv::NORM_INF), 0);
    std::memset(hough_acc, 0, sizeof hough_acc);
}

TEST(FindPeaks, ListsTheCellsAbove100InScanOrderWithTheirVotes)
{
    std::memset(hough_acc, 0, sizeof hough_acc);
    set_cell(90, 5, 101);
    set_cell(3, 700, 250);
    set_cell(3, 2, 100);
    set_cell(134, 799, 1000);
    std::vector<hough_peak> peaks;
    find_peaks(hough_acc, vote_threshold, peaks);
    ASSERT_EQ(peaks.size(), 3u);
    EXPECT_EQ(peaks[0].angle, 3);
    EXPECT_EQ(peaks[0].distance, 700);
    EXPECT_EQ(peaks[0].votes, 250);
    EXPECT_EQ(peaks[1].angle, 90);
    EXPECT_EQ(peaks[2].angle, 134);
    EXPECT_EQ(peaks[2].votes, 1000);
    std::memset(hough_acc, 0, sizeof hough_acc);
}

// The cells above a bound, walked one by one in scan order: what the
// blocked scan must list.
std::vector<hough_peak> reference_peaks(const std::vector<int>& table, int above)
{
    std::vector<hough_peak> peaks;
    for (int a = 0; a < hough_rows; ++a)
        for (int d = 0; d < hough_distances; ++d)
            if (table[a * hough_distances + d] > above)
                peaks.push_back({a, d, table[a * hough_distances + d]});
    return peaks;
}

// Tables from empty to full, with votes of every sign and the extremes of
// an int, and bounds at and around them: the same cells, in the same order.
TEST(FindPeaks, ListsWhatACellByCellScanLists)
{
    struct table_case {
        const char* what;
        double share;  // of cells given a random count
        int lowest, highest;
    };
    const table_case cases[] = {
        {"empty", 0.0, 0, 0},
        {"a few cells", 0.0005, 0, 1000},
        {"sparse", 0.02, -50, 300},
        {"half", 0.5, 90, 110},
        {"full", 1.0, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()},
    };
    const int bounds[] = {std::numeric_limits<int>::min(), -1, 0, 100, 101,
                          std::numeric_limits<int>::max() - 1, std::numeric_limits<int>::max()};
    cv::RNG rng(22);
    for (const table_case& c : cases) {
        std::vector<int> table(static_cast<size_t>(hough_rows) * hough_distances, 0);
        for (int& cell : table)
            if (rng.uniform(0.0, 1.0) < c.share)
                cell = c.lowest == c.highest ? c.lowest
                                             : static_cast<int>(c.lowest + rng.uniform(0.0, 1.0) * (double(c.highest) - c.lowest));
        // The first and last cells, and those at the ends of a block.
        for (int i : {0, 31, 32, 63, hough_rows * hough_distances - 1})
            table[static_cast<size_t>(i)] = 5000;
        for (int above : bounds) {
            std::vector<hough_peak> peaks;
            find_peaks(table.data(), above, peaks);
            const std::vector<hough_peak> expected = reference_peaks(table, above);
            ASSERT_EQ(peaks.size(), expected.size()) << c.what << ", above " << above;
            for (size_t i = 0; i < peaks.size(); ++i) {
                EXPECT_EQ(peaks[i].angle, expected[i].angle) << c.what << ", above " << above << ", peak " << i;
                EXPECT_EQ(peaks[i].distance, expected[i].distance) << c.what << ", above " << above << ", peak " << i;
                EXPECT_EQ(peaks[i].votes, expected[i].votes) << c.what << ", above " << above << ", peak " << i;
            }
        }
    }
}

}  // namespace
