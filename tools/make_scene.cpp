// Writes a synthetic video for trying the viewers: textured boards, a rotating
// polygon and straight stripes moving over a shaded background, so every frame
// has many corners and long straight edges. Nothing is downloaded.
//
//   make_scene OUTPUT [WIDTH HEIGHT FRAMES]
//
// The container follows OUTPUT's extension (.mov, .mp4, .avi, .mkv), the codec
// is MPEG-4 part 2.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

constexpr int default_width = 640;
constexpr int default_height = 480;
constexpr int default_frames = 40;
constexpr double frames_per_second = 25.0;
constexpr int board_cells = 6;
constexpr double two_pi = 6.283185307179586;

void draw_board(cv::Mat& frame, cv::Point origin, int cell, const cv::Scalar& ink)
{
    for (int r = 0; r < board_cells; ++r)
        for (int c = 0; c < board_cells; ++c)
            if ((r + c) % 2 == 0)
                cv::rectangle(frame, cv::Rect(origin.x + c * cell, origin.y + r * cell, cell, cell),
                              ink, cv::FILLED);
}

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

cv::Mat scene_frame(int width, int height, int index)
{
    cv::Mat frame(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        frame.row(y).setTo(cv::Scalar(60 + 80 * y / height, 70, 90 - 40 * y / height));
    const int unit = std::max(2, std::min(width, height) / 24);
    // Stripes like lane marks: long straight edges at several angles.
    for (int s = 0; s < 3; ++s) {
        const int base = width / 4 + s * width / 4 + (index * 2) % unit;
        cv::line(frame, cv::Point(base, height), cv::Point(width / 2 + (s - 1) * unit * 2, height / 3),
                 cv::Scalar(235, 235, 235), std::max(1, unit / 3));
    }
    cv::line(frame, cv::Point(0, height * 2 / 3), cv::Point(width, height * 2 / 3 - unit),
             cv::Scalar(20, 220, 250), std::max(1, unit / 4));
    draw_board(frame, cv::Point((index * unit / 2) % std::max(1, width - unit * 6), height / 8), unit,
               cv::Scalar(250, 250, 250));
    draw_board(frame, cv::Point(width / 2, height / 2 + (index * unit / 4) % std::max(1, height / 3)),
               std::max(1, unit / 2), cv::Scalar(10, 10, 10));
    draw_polygon(frame, cv::Point2d(width * 0.75, height * 0.3), unit * 2.5, index * 0.05);
    return frame;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 5) {
        std::fprintf(stderr, "usage: %s OUTPUT [WIDTH HEIGHT FRAMES]\n", argv[0]);
        return 2;
    }
    const int width = argc == 5 ? std::atoi(argv[2]) : default_width;
    const int height = argc == 5 ? std::atoi(argv[3]) : default_height;
    const int frames = argc == 5 ? std::atoi(argv[4]) : default_frames;
    if (width < 2 || height < 2 || frames < 0) {
        std::fprintf(stderr, "%s: size must be at least 2x2 and frames not negative\n", argv[0]);
        return 2;
    }
    cv::VideoWriter writer(argv[1], cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'),
                           frames_per_second, cv::Size(width, height));
    if (!writer.isOpened()) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    for (int i = 0; i < frames; ++i)
        writer.write(scene_frame(width, height, i));
    return 0;
}
