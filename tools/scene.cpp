/*
 * Draws a synthetic test picture from nothing but its size and frame index, and encodes a run of
 * such pictures as a video. Each frame is built from scratch, background first and then shapes
 * painted over it, so later shapes cover earlier ones. No state passes between frames: the same
 * size and index give the same drawing.
 */
#include "tools/scene.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

constexpr int board_cells = 6;
constexpr double two_pi = 6.283185307179586;
constexpr double frames_per_second = 25.0;

void draw_board(cv::Mat& frame, cv::Point origin, int cell, const cv::Scalar& ink)
{
    for (int r = 0; r < board_cells; ++r)
        for (int c = 0; c < board_cells; ++c)
            if ((r + c) % 2 == 0)
                cv::rectangle(frame, cv::Rect(origin.x + c * cell, origin.y + r * cell, cell, cell),
                              ink, cv::FILLED);
}

// Five corners evenly spaced on a circle keep the shape convex, as fillConvexPoly needs.
void draw_polygon(cv::Mat& frame, cv::Point2d centre, double radius, double turn)
{
    std::vector<cv::Point> corners;
    for (int i = 0; i < 5; ++i) {
        const double a = turn + two_pi * i / 5;
        corners.emplace_back(cvRound(centre.x + radius * std::cos(a)),
                             cvRound(centre.y + radius * std::sin(a)));
    }
    cv::fillConvexPoly(frame, corners, cv::Scalar(40, 200, 240));
}

// A wall of small blocks in seeded random colours, the same in every frame,
// slid sideways by the frame index.
void draw_texture(cv::Mat& frame, cv::Rect area, int block, int index)
{
    cv::RNG rng(12345);
    // Columns run eight blocks past the right edge because the slide reaches seven blocks, so the
    // wall stays filled.
    for (int y = area.y; y + block <= area.y + area.height; y += block)
        for (int x = area.x; x + block <= area.x + area.width + block * 8; x += block) {
            // Colours are drawn even for blocks that end up outside, keeping the random sequence,
            // and so each block's colour, the same in every frame.
            const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
            // The slide starts over every eighth frame: index 9 shifts by one block, like index 1.
            const int shifted = x - (index % 8) * block;
            if (shifted >= area.x && shifted + block <= area.x + area.width)
                frame(cv::Rect(shifted, y, block, block)).setTo(colour);
        }
}

}  // namespace

cv::Mat scene_frame(int width, int height, int index)
{
    cv::Mat frame(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        frame.row(y).setTo(cv::Scalar(60 + 80 * y / height, 70, 90 - 40 * y / height));
    // Shapes scale with the shorter side: 640x480 gives a unit of 20.
    const int unit = std::max(2, std::min(width, height) / 24);
    // Stripes like lane marks: long straight edges at several angles.
    for (int s = 0; s < 3; ++s) {
        const int base = width / 4 + s * width / 4 + (index * 2) % unit;
        cv::line(frame, cv::Point(base, height), cv::Point(width / 2 + (s - 1) * unit * 2, height / 3),
                 cv::Scalar(235, 235, 235), std::max(1, unit / 3));
    }
    cv::line(frame, cv::Point(0, height * 2 / 3), cv::Point(width, height * 2 / 3 - unit),
             cv::Scalar(20, 220, 250), std::max(1, unit / 4));
    // The board wraps before leaving the right edge; the floor of 1 avoids a remainder by zero
    // when the frame is no wider than the board.
    draw_board(frame, cv::Point((index * unit / 2) % std::max(1, width - unit * 6), height / 8), unit,
               cv::Scalar(250, 250, 250));
    draw_board(frame, cv::Point(width / 2, height / 2 + (index * unit / 4) % std::max(1, height / 3)),
               std::max(1, unit / 2), cv::Scalar(10, 10, 10));
    draw_polygon(frame, cv::Point2d(width * 0.75, height * 0.3), unit * 2.5, index * 0.05);
    draw_texture(frame, cv::Rect(width / 16, height * 3 / 4, width / 4, height / 6),
                 std::max(2, unit / 3), index);
    return frame;
}

bool write_scene_video(const std::string& path, int width, int height, int frames)
{
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), frames_per_second,
                           cv::Size(width, height));
    if (!writer.isOpened())
        return false;
    // With zero frames nothing is written and the result is still true.
    for (int i = 0; i < frames; ++i)
        writer.write(scene_frame(width, height, i));
    return true;
}
