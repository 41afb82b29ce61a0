#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/file_kind.h"
#include "common/frame_reader.h"
#include "common/video_reader.h"
#include "tests/test_video.h"

namespace {

// A Unix socket bound at a path, as a server leaves one in a folder.
class bound_socket {
public:
    // Binding creates the entry in the folder. Nothing listens on it, as the tests need only its
    // kind of file.
    explicit bound_socket(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The path must be shorter than the field, because a byte has to remain for the
        // terminating zero.
        if (fd_ < 0 || path.size() >= sizeof address.sun_path)
            throw std::runtime_error("cannot make a socket at " + path);
        // string::copy adds no terminator; the zeroed address supplies it.
        path.copy(address.sun_path, path.size());
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind a socket at " + path);
    }
    // Closing leaves the entry on disk, to be removed with the temporary folder around it.
    ~bound_socket() { close(fd_); }
    bound_socket(const bound_socket&) = delete;
    bound_socket& operator=(const bound_socket&) = delete;

private:
    int fd_;
};

// Every frame of the video at path, exactly frames, and no more.
void expect_frames(const std::string& path, const std::vector<cv::Mat>& frames)
{
    video_reader* video = open_video(path.c_str());
    for (size_t i = 0; i < frames.size(); ++i) {
        const IplImage* frame = read_video_frame(video);
        // Fatal, because the next line reads the frame's pixels.
        ASSERT_NE(frame, nullptr) << path << " frame " << i;
        EXPECT_EQ(cv::norm(pixels_of(frame), frames[i], cv::NORM_INF), 0) << path << " frame " << i;
    }
    EXPECT_EQ(read_video_frame(video), nullptr) << "past the end of " << path;
    close_video(video);
}

TEST(VideoReader, ReadsFramesBackBitForBitWithAlignedRows)
{
    temp_folder folder;
    // Widths with and without alignment bytes: 642 pixels take 1926 bytes in a row of 1928, 2 take
    // 6 in a row of 8, and 64 fill their 192 exactly.
    for (cv::Size size : {cv::Size(642, 10), cv::Size(2, 2), cv::Size(64, 48)}) {
        const std::string path = folder.file("clip.mov");
        const std::vector<cv::Mat> frames = textured_frames(3, size.width, size.height);
        write_video(path, frames);
        video_reader* video = open_video(path.c_str());
        for (size_t i = 0; i < frames.size(); ++i) {
            const IplImage* frame = read_video_frame(video);
            ASSERT_NE(frame, nullptr) << size << " frame " << i;
            ASSERT_EQ(frame->nChannels, 3);
            ASSERT_EQ(frame->depth, IPL_DEPTH_8U);
            // Rounds the row up to a multiple of 4: for width 2, (6 + 3) / 4 * 4 is 8.
            EXPECT_EQ(frame->widthStep, (3 * size.width + 3) / 4 * 4) << size;
            EXPECT_EQ(cv::norm(pixels_of(frame), frames[i], cv::NORM_INF), 0) << size << " frame " << i;
            // The alignment bytes past each row hold zero, not leftovers.
            for (int r = 0; r < frame->height; ++r)
                for (int b = 3 * frame->width; b < frame->widthStep; ++b)
                    ASSERT_EQ(frame->imageData[r * frame->widthStep + b], 0) << size << " row " << r;
        }
        EXPECT_EQ(read_video_frame(video), nullptr) << "past the end, " << size;
        // Reading on after the end has to stay harmless and give null again, not start over.
        EXPECT_EQ(read_video_frame(video), nullptr) << "still past the end, " << size;
        close_video(video);
    }
}

TEST(VideoReader, OwnsOneFrameThatEachReadOverwrites)
{
    temp_folder folder;
    const std::string path = folder.file("clip.mov");
    const std::vector<cv::Mat> frames = textured_frames(2, 32, 16);
    write_video(path, frames);
    video_reader* video = open_video(path.c_str());
    const IplImage* first = read_video_frame(video);
    const IplImage* second = read_video_frame(video);
    // The same pointer comes back, so the second read has replaced the first frame's pixels. A
    // caller that wants to keep a frame has to copy it before reading on.
    EXPECT_EQ(first, second);
    EXPECT_EQ(cv::norm(pixels_of(second), frames[1], cv::NORM_INF), 0);
    close_video(video);
}

TEST(VideoReader, YieldsNoFrameFromWhatIsNotAVideo)
{
    temp_folder folder;
    for (const std::string& path : unreadable_files(folder, ".mov")) {
        video_reader* video = open_video(path.c_str());
        EXPECT_EQ(read_video_frame(video), nullptr) << path;
        const char* kind = std::filesystem::is_directory(path) ? folder_kind : nullptr;
        EXPECT_STREQ(video_not_a_file(video), kind) << path << ": a file or nothing says nothing, a folder says so";
        close_video(video);
    }
}

// Opening a pipe to read waits for a writer, and a device may give bytes for
// ever: none is opened, and the reader says which it was.
TEST(VideoReader, OpensNoPipeDeviceOrSocketAndSaysWhichItWas)
{
    temp_folder folder;
    const std::string fifo_path = folder.file("clip.mp4"), link = folder.file("link.mp4");
    // Declared after folder, so its thread stops before the folder is removed. It also has to
    // exist before the link to it is tested.
    const watched_fifo fifo(fifo_path);
    std::filesystem::create_symlink(fifo_path, link);
    const std::string socket_path = folder.file("socket.mp4");
    const bound_socket socket(socket_path);
    // The link expects the same words as the pipe: the kind reported is that of the target, not of
    // the link.
    const struct {
        std::string path;
        const char* kind;
    } cases[] = {
        {fifo_path, "a pipe (FIFO)"},
        {link, "a pipe (FIFO)"},
        {"/dev/null", "a character device"},
        {"/dev/zero", "a character device"},
        {socket_path, "a socket"},
    };
    for (const auto& c : cases) {
        video_reader* video = open_video(c.path.c_str());
        EXPECT_EQ(read_video_frame(video), nullptr) << c.path;
        EXPECT_STREQ(video_not_a_file(video), c.kind) << c.path;
        close_video(video);
    }
    EXPECT_FALSE(fifo.opened()) << "the pipe was opened, and its open waited for a writer";
}

// FFmpeg reads a name as a URL ("cam:" a protocol) and, ending in an
// image's extension, as a pattern of an image sequence: each of these is a
// file of that name, given as typed and with its folder.
TEST(VideoReader, ReadsTheFileOfAnyNameFFmpegWouldReadOtherwise)
{
    temp_folder folder;
    const std::vector<cv::Mat> frames = textured_frames(3, 32, 24);
    const std::string plain = folder.file("plain.mov");
    write_video(plain, frames);
    // Shows first that the content reads under an ordinary name, so a failure further down comes
    // from the name alone.
    expect_frames(plain, frames);
    // Lets the bare names below resolve. Being declared after folder, it moves back out before the
    // folder is removed.
    const working_folder here(folder.path);
    for (const char* name : {"cam:1.mp4", "concat:a.mp4", "http:x.mp4", "file:x.mp4", "frame%d.png", "frame%03d.jpg",
                             "shot*.png", "what?.png", "a{1,2}.png", "100%.mov", "a b.mov", "ünï cödé.mov"}) {
        // Each name gets a byte-for-byte copy of the same video, so one list of expected frames
        // serves them all. Both forms are then read, because a prefix such as "http:" begins the
        // bare name but comes after a slash in the full path.
        std::filesystem::copy_file(plain, folder.file(name));
        for (const std::string& path : {std::string(name), folder.file(name)})
            expect_frames(path, frames);
    }
}

// Frames read ahead are a plain read's, bit for bit, whether each is traded
// to the step that works it or not: a traded frame is the step's, which no
// later frame is decoded into, and the step's image goes on as the
// frame's buffer, whatever the step left in it. Only an image of the frame's size and rows is taken, and only where
// packed rows are an image's (a multiple of 4 bytes long).
TEST(FrameReader, GivesAPlainReadsFramesTradedOrNot)
{
    temp_folder folder;
    constexpr int height = 24;
    for (int width : {32, 34}) {
        const bool rows_fit = width % 4 == 0;
        const std::vector<cv::Mat> frames = textured_frames(15, width, height, static_cast<unsigned>(width));
        const std::string path = folder.file("frames" + std::to_string(width) + ".avi");
        write_video(path, frames);
        video_reader* video = open_video(path.c_str());
        {
            frame_reader reader(video, [](long) { return true; }, 4, size_t(64) << 20);
            std::vector<owned_image> steps(frames.size());  // each frame's step's image
            for (size_t i = 0; i < frames.size(); ++i) {
                const frame_reader::frame& f = reader.next();
                ASSERT_FALSE(f.end) << width << ", frame " << i;
                EXPECT_EQ(f.index, static_cast<long>(i));
                ASSERT_EQ(cv::norm(f.pixels, frames[i], cv::NORM_INF), 0) << width << ", frame " << i;
                owned_image& step = steps[i];
                fit_image(step, cvSize(width, height), IPL_DEPTH_8U, 3);
                cvSet(step.get(), cvScalar(1, 2, 3));  // what the step painted last
                if (i % 2 == 1) {
                    owned_image none, taller, gray;
                    fit_image(taller, cvSize(width, height + 2), IPL_DEPTH_8U, 3);
                    fit_image(gray, cvSize(width, height), IPL_DEPTH_8U, 1);
                    for (owned_image* other : {&none, &taller, &gray})
                        EXPECT_FALSE(reader.trade_pixels(f, *other)) << width << ", frame " << i;
                    EXPECT_EQ(cv::norm(f.pixels, frames[i], cv::NORM_INF), 0) << width << ", frame " << i;
                } else {
                    const IplImage* before = step.get();
                    ASSERT_EQ(reader.trade_pixels(f, step), rows_fit) << width << ", frame " << i;
                    if (rows_fit) {
                        EXPECT_NE(step.get(), before);
                        EXPECT_EQ(cv::norm(cv::cvarrToMat(step.get()), frames[i], cv::NORM_INF), 0)
                            << width << ", frame " << i;
                    }
                }
                reader.give_back(f);
            }
            EXPECT_TRUE(reader.next().end) << width;
            // Nothing decoded later was written into a frame once traded.
            for (size_t i = 0; i < frames.size(); i += 2) {
                const cv::Mat kept = rows_fit ? frames[i] : cv::Mat(frames[i].size(), CV_8UC3, cv::Scalar(1, 2, 3));
                EXPECT_EQ(cv::norm(cv::cvarrToMat(steps[i].get()), kept, cv::NORM_INF), 0) << width << ", frame " << i;
            }
        }
        close_video(video);
    }
}

}  // namespace
