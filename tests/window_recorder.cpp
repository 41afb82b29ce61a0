// Stands in for OpenCV's window calls in viewer programs built for the
// tests: every window made, every image shown (its size, type and a hash of
// its pixels), every status-bar text and every key wait is written, a line
// each, to the file WINDOW_LOG names, so that two runs of a viewer can be
// compared from outside. Waits answer a space; WINDOW_WAIT_MS makes each
// wait last that long first, as a person looking would.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>
#include <opencv2/highgui/highgui_c.h>

namespace {

constexpr int space_key = ' ';

std::FILE* log_file()
{
    static std::FILE* file = [] {
        const char* path = std::getenv("WINDOW_LOG");
        return path != nullptr ? std::fopen(path, "w") : nullptr;
    }();
    return file;
}

void write_line(const char* format, const char* name, const char* more = "")
{
    if (std::FILE* file = log_file()) {
        std::fprintf(file, format, name, more);
        std::fflush(file);
    }
}

// FNV-1a over the pixels, row by row, alignment bytes left out.
std::uint64_t pixels_hash(const cv::Mat& image)
{
    std::uint64_t hash = 1469598103934665603ull;
    const size_t row_bytes = image.cols * image.elemSize();
    for (int r = 0; r < image.rows; ++r)
        for (size_t b = 0; b < row_bytes; ++b)
            hash = (hash ^ image.ptr(r)[b]) * 1099511628211ull;
    return hash;
}

}  // namespace

int cvNamedWindow(const char* name, int flags)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d", flags);
    write_line("create %s %s\n", name, text);
    return 1;
}

void cvShowImage(const char* name, const CvArr* image)
{
    const cv::Mat pixels = cv::cvarrToMat(image);
    char text[96];
    std::snprintf(text, sizeof text, "%dx%d type %d hash %016llx", pixels.cols, pixels.rows, pixels.type(),
                  static_cast<unsigned long long>(pixels_hash(pixels)));
    write_line("show %s %s\n", name, text);
}

void cvDisplayStatusBar(const char* name, const char* text, int)
{
    write_line("status %s %s\n", name, text);
}

int cvWaitKey(int delay)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d", delay);
    write_line("wait%s %s\n", "", text);
    if (const char* look = std::getenv("WINDOW_WAIT_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(look)));
    return space_key;
}
