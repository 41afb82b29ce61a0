/*
 * Makes the inputs the tests feed to the viewers: drawn frames, videos encoded from them, files
 * that cannot be read, and the folders and pipes that hold them. The frame generators are
 * deterministic, so a test can draw the same frames again and compare. Setup that fails throws,
 * which ends the test there, while the destructors of the folder types swallow filesystem errors
 * because they may run during unwinding. The pipe watcher is the one helper with a thread of its
 * own, and it shares just two atomic flags with its owner.
 */
#include "tests/test_video.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

constexpr double frames_per_second = 25.0;
// Side of a noise square in pixels. Squares start every 3 * block = 12 pixels in both directions,
// leaving gaps of 8 where the gradient shows.
constexpr int block = 4;
// How often the pipe is looked at for a reader waiting in its open.
constexpr auto fifo_look_interval = std::chrono::milliseconds(20);

}  // namespace

void write_video(const std::string& path, const std::vector<cv::Mat>& frames)
{
    // FFV1 has no place in MOV or MP4, so write Matroska and give it the
    // wanted name: FFmpeg recognises a file by its content.
    const std::string staging = path + ".staging.mkv";
    // The first frame sets the size for the whole video, and at(0) throws on an empty list instead
    // of reading past it.
    cv::VideoWriter writer(staging, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('F', 'F', 'V', '1'),
                           frames_per_second, frames.at(0).size());
    if (!writer.isOpened())
        throw std::runtime_error("cannot write " + staging);
    for (const cv::Mat& frame : frames)
        writer.write(frame);
    // Releasing the writer finishes the container, so the file is complete before it takes its
    // final name. The rename replaces a file already at path, which lets a test write the same
    // name repeatedly.
    writer.release();
    std::filesystem::rename(staging, path);
}

void write_compressed_video(const std::string& path, const std::vector<cv::Mat>& frames)
{
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'),
                           frames_per_second, frames.at(0).size());
    if (!writer.isOpened())
        throw std::runtime_error("cannot write " + path);
    for (const cv::Mat& frame : frames)
        writer.write(frame);
}

void cut_file(const std::string& path, double fraction)
{
    const auto size = std::filesystem::file_size(path);
    // The product is truncated to whole bytes: 1001 bytes at 0.4 leave 400. A fraction above 1
    // would lengthen the file instead.
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size * fraction));
}

std::string file_contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<cv::Mat> textured_frames(int count, int width, int height, unsigned seed)
{
    cv::RNG rng(seed);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i) {
        cv::Mat frame(height, width, CV_8UC3);
        // Integer arithmetic shades each row: in a frame 48 high, row 24 gets blue 40 + 75 = 115
        // and red 200 - 60 = 140.
        for (int y = 0; y < height; ++y)
            frame.row(y).setTo(cv::Scalar(40 + 150 * y / height, 90, 200 - 120 * y / height));
        // The starting column shifts by a block a frame: 0, 4, 8, then 0 again at frame 3. Frames
        // with the same columns still differ in their random colours, as one generator runs on
        // through all of them. The loop bounds keep each square wholly inside the frame.
        for (int y = 0; y + block <= height; y += 3 * block)
            for (int x = (i * block) % (3 * block); x + block <= width; x += 3 * block)
                frame(cv::Rect(x, y, block, block)).setTo(
                    cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)));
        // The right end drops a pixel a frame, so the line's slope changes too: at height 48,
        // frame 5 runs from row 24 to row 29.
        cv::line(frame, cv::Point(0, height / 2), cv::Point(width - 1, height / 2 + i),
                 cv::Scalar(255, 255, 255), 1);
        frames.push_back(frame);
    }
    return frames;
}

std::vector<cv::Mat> lined_frames(int count, int width, int height)
{
    std::vector<cv::Mat> frames = textured_frames(count, width, height, 9);
    for (int i = 0; i < count; ++i)
        cv::rectangle(frames[i], cv::Rect(width / 4 + i, height / 4, width / 2, height / 3),
                      cv::Scalar(250, 250, 250), cv::FILLED);
    return frames;
}

temp_folder::temp_folder()
{
    // mkdtemp writes the name it chose over the six X's, so it needs a writable buffer and pattern
    // holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "viewer-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    path = pattern;
}

temp_folder::~temp_folder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string temp_folder::file(const std::string& name) const { return path + "/" + name; }

watched_fifo::watched_fifo(std::string path) : path_(std::move(path))
{
    // The pipe must exist before the thread starts looking at it. mkfifo also fails if anything is
    // already at the path.
    if (mkfifo(path_.c_str(), 0644) != 0)
        throw std::runtime_error("cannot make the pipe " + path_ + ": " + std::strerror(errno));
    thread_ = std::thread([this] { watch(); });
}

watched_fifo::~watched_fifo()
{
    // The flag comes before the join, or the join would never return. The thread may first finish
    // its sleep, so this can take about one look interval. The pipe itself stays in its folder.
    stop_.store(true);
    thread_.join();
}

// A writer's open that does not wait succeeds only while a reader has the
// pipe open, a reader still waiting in its open included.
void watched_fifo::watch()
{
    while (!stop_.load()) {
        // With no reader, O_NONBLOCK makes this open fail at once instead of waiting, and the loop
        // tries again after the sleep.
        const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            opened_.store(true);
            close(fd);
        }
        std::this_thread::sleep_for(fifo_look_interval);
    }
}

// The old folder is recorded before the body changes it. The current folder belongs to the whole
// process, so other threads see the change as well.
working_folder::working_folder(const std::string& folder) : before_(std::filesystem::current_path().string())
{
    std::filesystem::current_path(folder);
}

working_folder::~working_folder()
{
    std::error_code ignored;
    std::filesystem::current_path(before_, ignored);
}

image_ptr ipl_copy(const cv::Mat& image, unsigned char padding)
{
    image_ptr copy(cvCreateImage(cvSize(image.cols, image.rows), IPL_DEPTH_8U, image.channels()));
    // imageSize counts the alignment bytes, so the fill reaches them and the copy below then
    // overwrites the pixels alone. With 3 channels, a width of 642 gives 1926 bytes in a row of
    // 1928, and two keep the padding value. The image must be 8-bit: for another depth copyTo
    // would give view new memory and leave copy unpainted.
    std::memset(copy->imageData, padding, copy->imageSize);
    cv::Mat view = cv::cvarrToMat(copy.get());
    image.copyTo(view);
    return copy;
}

cv::Mat pixels_of(const IplImage* image) { return cv::cvarrToMat(image).clone(); }

std::vector<std::string> unreadable_files(const temp_folder& folder, const std::string& extension)
{
    const std::string missing = folder.file("missing" + extension), empty = folder.file("empty" + extension),
                      page = folder.file("page" + extension), directory = folder.file("folder" + extension),
                      cut = folder.file("cut" + extension);
    // The braces matter: with parentheses this would declare a stream named empty and create no
    // file. The missing path is deliberately never created.
    std::ofstream{empty};
    std::ofstream(page) << "<!DOCTYPE html><html><body><h1>404 Not Found</h1></body></html>\n";
    std::filesystem::create_directory(directory);
    // MOV, whatever the name says: it keeps its index at the end.
    const std::string staging = cut + ".staging.mov";
    write_compressed_video(staging, textured_frames(10, 64, 48));
    std::filesystem::rename(staging, cut);
    cut_file(cut, 0.4);
    return {missing, empty, page, directory, cut};
}
