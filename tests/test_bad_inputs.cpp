// Both viewers on files that users really feed them: empty, mislabelled,
// unreadable, cut short or damaged files, a pipe, videos of awkward lengths
// and sizes, and content at the extremes (no corners or edges at all, edges
// everywhere). Each must end by itself with status 0 and print exactly its
// own texts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

#include <unistd.h>

#include <opencv2/videoio.hpp>

#include "common/video_reader.h"
#include "pelmar/pair_loop.h"
#include "sudrik/line_loop.h"
#include "tests/captured_run.h"
#include "tests/test_video.h"
#include "tests/window_double.h"

namespace {

// Frames of seeded noise: edges and corners everywhere.
std::vector<cv::Mat> noise_frames(int count, int width, int height)
{
    cv::RNG rng(99);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i) {
        cv::Mat frame(height, width, CV_8UC3);
        rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
        frames.push_back(frame);
    }
    return frames;
}

void overwrite_middle(const std::string& path, int bytes, unsigned seed)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(std::filesystem::file_size(path) / 2));
    std::mt19937 rng(seed);
    for (int i = 0; i < bytes; ++i)
        file.put(static_cast<char>(rng() & 0xFF));
}

// Two H.264 streams of different frame sizes, joined end to end. OpenCV's
// reader scales every frame of it to the first size, so the viewers see six
// frames of one size: a stream as a careless cut-and-join gives it.
void write_joined_sizes(const std::string& path)
{
    const std::string first = path + ".a.h264", second = path + ".b.h264";
    for (const auto& [part, size] : {std::pair{first, cv::Size(64, 48)}, std::pair{second, cv::Size(32, 16)}}) {
        cv::VideoWriter writer(part, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('a', 'v', 'c', '1'), 25, size);
        for (const cv::Mat& frame : textured_frames(3, size.width, size.height))
            writer.write(frame);
    }
    std::ofstream out(path, std::ios::binary);
    for (const std::string& part : {first, second}) {
        std::ifstream in(part, std::ios::binary);
        out << in.rdbuf();
        std::filesystem::remove(part);
    }
}

struct bad_input {
    const char* name;
    std::function<void(const std::string& path)> make;
};

const bad_input bad_inputs[] = {
    {"missing", [](const std::string&) {}},
    {"empty", [](const std::string& p) { std::ofstream{p}; }},
    {"html", [](const std::string& p) { std::ofstream(p) << "<!DOCTYPE html>\n<html><body><h1>404</h1></body></html>\n"; }},
    {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
    // A named pipe that nothing writes to, made and watched by the fixture:
    // a file that cannot be read like any other, never opened (which would
    // wait for a writer for ever).
    {"fifo", nullptr},
    {"unreadable", [](const std::string& p) {
         write_video(p, textured_frames(3, 64, 48));
         std::filesystem::permissions(p, std::filesystem::perms::none);
     }},
    {"mp4_cut_to_40_percent", [](const std::string& p) {
         write_compressed_video(p + ".mp4", textured_frames(20, 160, 120));
         std::filesystem::rename(p + ".mp4", p);
         cut_file(p, 0.4);
     }},
    {"mp4_damaged_in_the_middle", [](const std::string& p) {
         write_compressed_video(p + ".mp4", textured_frames(20, 160, 120));
         std::filesystem::rename(p + ".mp4", p);
         overwrite_middle(p, 300, 7);
     }},
    {"lossless_cut_in_half", [](const std::string& p) {
         write_video(p, textured_frames(20, 64, 48));
         cut_file(p, 0.5);
     }},
    {"frames_1", [](const std::string& p) { write_video(p, textured_frames(1, 64, 48)); }},
    {"frames_2", [](const std::string& p) { write_video(p, textured_frames(2, 64, 48)); }},
    {"frames_3", [](const std::string& p) { write_video(p, textured_frames(3, 64, 48)); }},
    {"frames_7", [](const std::string& p) { write_video(p, textured_frames(7, 64, 48)); }},
    {"size_2x2", [](const std::string& p) { write_video(p, textured_frames(7, 2, 2)); }},
    {"width_642", [](const std::string& p) { write_video(p, textured_frames(4, 642, 64)); }},
    {"width_66", [](const std::string& p) { write_video(p, textured_frames(4, 66, 40)); }},
    {"size_3840x2160", [](const std::string& p) { write_video(p, textured_frames(3, 3840, 2160)); }},
    {"flat_colour", [](const std::string& p) {
         write_video(p, std::vector<cv::Mat>(7, cv::Mat(120, 160, CV_8UC3, cv::Scalar(20, 120, 200))));
     }},
    {"noise", [](const std::string& p) { write_video(p, noise_frames(7, 640, 480)); }},
    {"two_streams_joined", write_joined_sizes},
};

// Names the case in test output instead of its bytes.
void PrintTo(const bad_input& input, std::ostream* out) { *out << input.name; }

// How many frames the file gives, read here independently of the viewers.
int readable_frames(const std::string& path)
{
    video_reader* video = open_video(path.c_str());
    int count = 0;
    while (read_video_frame(video) != nullptr)
        ++count;
    close_video(video);
    return count;
}

class BadInput : public testing::TestWithParam<bad_input> {
protected:
    void SetUp() override
    {
        if (std::string(GetParam().name) == "unreadable" && geteuid() == 0)
            GTEST_SKIP() << "running as root, which reads any file: the unreadable case cannot be made";
        path = folder.file("video");
        if (GetParam().make)
            GetParam().make(path);
        else
            fifo = std::make_unique<watched_fifo>(path);
        frames = readable_frames(path);
    }
    void TearDown() override
    {
        if (fifo) {
            EXPECT_FALSE(fifo->opened()) << "the pipe was opened, and its open waited for a writer";
        }
    }
    temp_folder folder;
    std::string path;
    std::unique_ptr<watched_fifo> fifo;
    int frames = 0;
};

TEST_P(BadInput, TheCornerViewerEndsByItselfWithItsOwnWords)
{
    const captured_run r = run_captured(run_pelmar, path);
    EXPECT_EQ(r.status, 0);
    // The run ends at the first frame of a pair (with the message) unless
    // the video ends right after one.
    const bool ends_inside_a_pair = frames >= 2 && (frames - 2) % 4 == 0;
    EXPECT_EQ(r.out, ends_inside_a_pair ? "" : "neni ramec") << frames << " readable frames";
    EXPECT_EQ(r.err, frames == 0 ? "pelmar: cannot read " + path + "\n" : "") << frames << " readable frames";
    const int pairs = frames >= 3 ? (frames - 3) / 4 + 1 : 0;
    EXPECT_EQ(window_double::waits().size(), static_cast<size_t>(pairs)) << frames << " readable frames";
}

TEST_P(BadInput, TheLineViewerEndsByItselfSilently)
{
    const captured_run r = run_captured(run_sudrik, path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, frames == 0 ? "sudrik: cannot read " + path + "\n" : "") << frames << " readable frames";
    EXPECT_EQ(window_double::waits().size(), static_cast<size_t>(frames));
}

// The line viewer makes every image per frame, so it serves any size; the
// corner viewer's working images are frame-sized too, but 8K is left to it
// through the 4K case, to keep the suite quick.
TEST(ExtremeSize, TheLineViewerServes7680x4320)
{
    temp_folder folder;
    const std::string path = folder.file("video");
    write_video(path, textured_frames(2, 7680, 4320));
    const captured_run r = run_captured(run_sudrik, path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(window_double::waits().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Corpus, BadInput, testing::ValuesIn(bad_inputs),
                         [](const testing::TestParamInfo<bad_input>& info) { return info.param.name; });

}  // namespace
