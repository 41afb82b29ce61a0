/*
 * Finds straight lines in a picture by a Hough vote and paints them over a copy.
 * reference_lines_frame reduces the frame to Canny edges, reference_votes counts them by angle and
 * distance, and reference_line paints each cell above 100 votes. Cells are painted angle by angle,
 * so where lines cross the later one covers the earlier.
 */
#include "tests/hough_reference.h"

#include <cmath>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "sudrik/rounding.h"

namespace {

constexpr double radians_per_degree = 0.0174532;

// Solves distance = x cos + y sin for y, so the angle must not be 0, where the sine is zero.
int row_value(double distance, unsigned angle, int x)
{
    const double theta = angle * radians_per_degree;
    return round_to_int((distance - std::cos(theta) * x) / std::sin(theta));
}

void put(cv::Mat& frame, int x, int row, cv::Vec3b colour)
{
    frame.at<cv::Vec3b>(row, x) = colour;
}

}  // namespace

std::vector<int> reference_votes(const IplImage* edges, int angles, int distances)
{
    // The table has 360 rows whatever `angles` is, so `angles` must not exceed 360; rows not voted
    // on stay zero.
    std::vector<int> table(static_cast<size_t>(360) * distances, 0);
    for (int y = 0; y < edges->height; ++y)
        for (int x = 0; x < edges->widthStep; ++x) {
            if (static_cast<unsigned char>(edges->imageData[y * edges->widthStep + x]) == 0)
                continue;
            for (int k = 0; k < angles; ++k) {
                const double theta = k * radians_per_degree;
                const double s = x * std::cos(theta) + y * std::sin(theta);
                // The sign is dropped: at 120 degrees the byte at x = 10, y = 0 gives -5 and votes
                // at distance 5.
                const int rho = std::abs(round_to_int(s));
                if (static_cast<unsigned>(rho) < static_cast<unsigned>(distances))
                    ++table[static_cast<size_t>(k) * distances + rho];
            }
        }
    return table;
}

void reference_line(cv::Mat& frame, unsigned distance, unsigned angle)
{
    const int width = frame.cols, height = frame.rows;
    if (angle == 0) {
        if (distance < static_cast<unsigned>(width))
            for (int r = 0; r < height; ++r)
                put(frame, static_cast<int>(distance), r, {0, 255, 0});
        return;
    }
    // One value more than there are columns, because the steep case reads y[q + 1] at the last
    // column.
    std::vector<int> y(width + 1);
    for (int x = 0; x <= width; ++x)
        y[x] = row_value(distance, angle, x);
    if (angle > 27) {
        for (int x = 0; x < width; ++x)
            if (y[x] >= 1 && y[x] <= height)
                put(frame, x, height - y[x], {0, 0, 255});
        return;
    }
    // Column q holds rows height - y[q] to height - y[q + 1] - 1, from the
    // first column whose value lies in 0..height, down to the bottom row.
    int s = 0;
    while (s < width && (y[s] < 0 || y[s] > height))
        ++s;
    for (int q = s; q < width; ++q) {
        const int top = height - y[q];
        // With height 100 and values 40 then 30, the column fills rows 60 to 69. A value that does
        // not fall fills to the bottom row, which ends the loop.
        const int bottom = y[q + 1] < y[q] ? height - y[q + 1] - 1 : height - 1;
        for (int r = std::max(top, 0); r <= std::min(bottom, height - 1); ++r)
            put(frame, q, r, {255, 0, 255});
        if (bottom >= height - 1)
            break;
    }
}

cv::Mat reference_lines_frame(const cv::Mat& frame, cv::Mat* edges_out)
{
    cv::Mat gray, edges;
    cv::cvtColor(frame, gray, cv::COLOR_RGB2GRAY);
    cv::Canny(gray, edges, 10.0, 200.0, 3);
    // The votes of an image laid out with aligned rows whose padding is zero.
    IplImage* aligned = cvCreateImage(cvSize(edges.cols, edges.rows), IPL_DEPTH_8U, 1);
    // Padding bytes are counted as well, so leftovers there would add votes.
    std::fill(aligned->imageData, aligned->imageData + aligned->imageSize, 0);
    cv::Mat view = cv::cvarrToMat(aligned);
    // Size and type already match, so this writes into the aligned image instead of allocating
    // another.
    edges.copyTo(view);
    const std::vector<int> votes = reference_votes(aligned);
    cvReleaseImage(&aligned);
    cv::Mat painted = frame.clone();
    for (int a = 0; a < 360; ++a)
        for (int d = 0; d < 800; ++d)
            if (votes[a * 800 + d] > 100)
                reference_line(painted, static_cast<unsigned>(d), static_cast<unsigned>(a));
    if (edges_out != nullptr)
        *edges_out = edges;
    return painted;
}
