// Writes a video scaled to another size, for measuring the export on large
// frames (bench/export_memory.sh): H.264 where FFmpeg has an encoder for it,
// as a camera writes, else MPEG-4 part 2.
//
//   scale_clip VIDEO OUTPUT WIDTH HEIGHT [FRAMES]

#include <cstdio>
#include <cstdlib>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

constexpr double fallback_rate = 25.0;  // for a video whose rate the container does not say

cv::VideoWriter open_writer(const char* path, cv::Size size, double rate)
{
    for (int fourcc : {cv::VideoWriter::fourcc('a', 'v', 'c', '1'), cv::VideoWriter::fourcc('m', 'p', '4', 'v')}) {
        cv::VideoWriter writer(path, cv::CAP_FFMPEG, fourcc, rate, size);
        if (writer.isOpened())
            return writer;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: scale_clip VIDEO OUTPUT WIDTH HEIGHT [FRAMES]\n");
        return 2;
    }
    const cv::Size size(std::atoi(argv[3]), std::atoi(argv[4]));
    const long frames = argc == 6 ? std::atol(argv[5]) : 0;
    cv::VideoCapture in(argv[1], cv::CAP_FFMPEG);
    if (!in.isOpened()) {
        std::fprintf(stderr, "scale_clip: %s: cannot open\n", argv[1]);
        return 1;
    }
    const double rate = in.get(cv::CAP_PROP_FPS);
    cv::VideoWriter out = open_writer(argv[2], size, rate > 0 ? rate : fallback_rate);
    if (!out.isOpened()) {
        std::fprintf(stderr, "scale_clip: %s: cannot write\n", argv[2]);
        return 1;
    }
    cv::Mat frame, scaled;
    for (long i = 0; (frames == 0 || i < frames) && in.read(frame); ++i) {
        cv::resize(frame, scaled, size, 0, 0, cv::INTER_LINEAR);
        out.write(scaled);
    }
    return 0;
}
