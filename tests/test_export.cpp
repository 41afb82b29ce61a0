// The export against the viewers: its pictures against what each window
// shows at each step (the window double records it), its tables against
// counts made here independently, and every way it must refuse or fail.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <tbb/global_control.h>

#include "export/export_run.h"
#include "export/output_folder.h"
#include "export/viewer_exports.h"
#include "export/png_file.h"
#include "export/report_page.h"
#include "pelmar/pair_loop.h"
#include "sudrik/line_loop.h"
#include "tests/awkward_videos.h"
#include "tests/captured_run.h"
#include "tests/hough_reference.h"
#include "tests/test_video.h"
#include "tests/window_double.h"

namespace fs = std::filesystem;

namespace {

struct export_result {
    int status;
    std::string out;
    std::string err;
};

export_result run_export_captured(export_options options)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = run_export(options);
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string out = testing::internal::GetCapturedStdout();
    return {status, out, testing::internal::GetCapturedStderr()};
}

export_options options_for(const std::string& viewer, const std::string& video, const std::string& folder)
{
    export_options o;
    o.viewer = viewer;
    o.video = video;
    o.folder = folder;
    return o;
}

std::vector<std::vector<std::string>> csv(const std::string& path)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> cells;
        std::stringstream cells_in(line);
        for (std::string cell; std::getline(cells_in, cell, ',');)
            cells.push_back(cell);
        rows.push_back(cells);
    }
    return rows;
}

std::vector<std::string> files_in(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What a window shows, as the 8-bit picture a screen gets.
cv::Mat as_shown(const cv::Mat& image)
{
    if (image.depth() == CV_8U)
        return image;
    cv::Mat shown;
    image.convertTo(shown, CV_8U, 255.0);
    return shown;
}

void expect_pictures_are_the_shows(const std::string& folder, const std::vector<std::string>& windows,
                                   const std::string& context)
{
    const auto& shows = window_double::shows();
    ASSERT_EQ(shows.size() % windows.size(), 0u) << context;
    const size_t steps = shows.size() / windows.size();
    ASSERT_GT(steps, 0u) << context;
    for (size_t k = 0; k < steps; ++k)
        for (size_t w = 0; w < windows.size(); ++w) {
            const window_double::shown_image& shown = shows[k * windows.size() + w];
            char name[64];
            std::snprintf(name, sizeof name, "%s-%04zu.png", shown.window.c_str(), k + 1);
            const cv::Mat picture = cv::imread(folder + "/" + name, cv::IMREAD_UNCHANGED);
            ASSERT_FALSE(picture.empty()) << context << ": no " << name;
            const cv::Mat expected = as_shown(shown.image);
            ASSERT_EQ(picture.size(), expected.size()) << context << ", " << name;
            ASSERT_EQ(picture.type(), expected.type()) << context << ", " << name;
            EXPECT_EQ(cv::norm(picture, expected, cv::NORM_INF), 0) << context << ", " << name;
        }
}

// OpenCV's video writer drops the last column and row of an odd size, so a
// video of odd size is written here as YUV4MPEG with full chroma, which
// FFmpeg reads at any size.
void write_odd_video(const std::string& path, const std::vector<cv::Mat>& frames)
{
    std::ofstream out(path, std::ios::binary);
    out << "YUV4MPEG2 W" << frames[0].cols << " H" << frames[0].rows << " F25:1 Ip A1:1 C444\n";
    for (const cv::Mat& frame : frames) {
        cv::Mat yuv;
        cv::cvtColor(frame, yuv, cv::COLOR_BGR2YUV);
        std::vector<cv::Mat> planes;
        cv::split(yuv, planes);
        out << "FRAME\n";
        for (const cv::Mat& plane : planes)
            for (int r = 0; r < plane.rows; ++r)
                out.write(reinterpret_cast<const char*>(plane.ptr(r)), plane.cols);
    }
}

TEST(Export, EachPictureIsExactlyWhatItsWindowShowsAtThatStep)
{
    temp_folder folder;
    const std::string video = folder.file("clip.y4m");
    write_odd_video(video, lined_frames(11, 67, 51));
    const struct {
        const char* viewer;
        int (*run)(const char*);
        std::vector<std::string> windows;
    } viewers[] = {{"pelmar", run_pelmar, corner_viewer::windows()},
                   {"sudrik", run_sudrik, line_viewer::windows()}};
    for (const auto& v : viewers) {
        const std::string out = folder.file(std::string("out-") + v.viewer);
        const export_result r = run_export_captured(options_for(v.viewer, video, out));
        EXPECT_EQ(r.status, 0) << v.viewer << ": " << r.err;
        EXPECT_EQ(r.out, "") << v.viewer;
        EXPECT_EQ(r.err, "") << v.viewer << ": not on a terminal, only errors are written";
        run_captured(v.run, video, {});
        expect_pictures_are_the_shows(out, v.windows, v.viewer);
        for (const std::string& name : files_in(out))
            EXPECT_EQ(name.find(".partial"), std::string::npos) << v.viewer << ": " << name << " left behind";
    }
}

TEST(Export, TheCornerTablesHoldWhatWasFound)
{
    temp_folder folder;
    const std::string video = folder.file("clip.mkv");
    const std::vector<cv::Mat> frames = lined_frames(11, 66, 50);
    write_video(video, frames);
    const std::string out = folder.file("out");
    ASSERT_EQ(run_export_captured(options_for("pelmar", video, out)).status, 0);
    const auto steps = csv(out + "/steps.csv"), corners = csv(out + "/corners.csv"), matches = csv(out + "/matches.csv");
    EXPECT_EQ(steps[0], (std::vector<std::string>{"step", "frame1", "frame2", "corners1", "corners2", "matches"}));
    EXPECT_EQ(corners[0], (std::vector<std::string>{"step", "frame", "pair_frame", "x", "y"}));
    EXPECT_EQ(matches[0], (std::vector<std::string>{"step", "corner1", "corner2", "x1", "y1", "x2", "y2", "sum1",
                                                    "sum2", "colour"}));
    // 11 frames: pairs of frames 2 and 3, 6 and 7, 10 and 11, counted from 1.
    ASSERT_EQ(steps.size(), 4u);
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(steps[k][0], std::to_string(k));
        EXPECT_EQ(steps[k][1], std::to_string(4 * k - 2));
        EXPECT_EQ(steps[k][2], std::to_string(4 * k - 1));
        long in_first = 0, in_second = 0, matched = 0, colour = 0;
        for (size_t r = 1; r < corners.size(); ++r)
            if (corners[r][0] == std::to_string(k))
                ++(corners[r][2] == "1" ? in_first : in_second);
        for (size_t r = 1; r < matches.size(); ++r) {
            if (matches[r][0] != std::to_string(k))
                continue;
            EXPECT_EQ(std::abs(std::stoi(matches[r][7]) - std::stoi(matches[r][8])), 1) << "a match's sums differ by 1";
            EXPECT_EQ(std::stoi(matches[r][9]), colour++ % 10) << "colours cycle from the first at each pair";
            ++matched;
        }
        EXPECT_EQ(std::to_string(in_first), steps[k][3]);
        EXPECT_EQ(std::to_string(in_second), steps[k][4]);
        EXPECT_EQ(std::to_string(matched), steps[k][5]);
    }
    // The first pair's first frame has no carried bound: OpenCV's own detector.
    cv::Mat gray;
    cv::cvtColor(frames[1], gray, cv::COLOR_RGB2GRAY);
    std::vector<cv::Point2f> expected;
    cv::goodFeaturesToTrack(gray, expected, 500, 0.1, 10.0, cv::noArray(), 3, false, 0.4);
    ASSERT_GT(expected.size(), 2u);
    ASSERT_EQ(steps[1][3], std::to_string(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        // Corners of the first frame come first, in the detector's order; the
        // gray image the viewer marks is the one detected, before its marks.
        EXPECT_EQ(std::stof(corners[1 + i][3]), expected[i].x) << "corner " << i;
        EXPECT_EQ(std::stof(corners[1 + i][4]), expected[i].y) << "corner " << i;
    }
}

TEST(Export, TheLineTablesAndVoteMapsHoldTheVotes)
{
    temp_folder folder;
    const std::string video = folder.file("clip.mkv");
    const std::vector<cv::Mat> frames = lined_frames(3, 320, 240);
    write_video(video, frames);
    const std::string out = folder.file("out");
    ASSERT_EQ(run_export_captured(options_for("sudrik", video, out)).status, 0);
    const auto steps = csv(out + "/steps.csv"), lines = csv(out + "/lines.csv");
    EXPECT_EQ(steps[0], (std::vector<std::string>{"step", "frame", "edge_pixels", "lines"}));
    EXPECT_EQ(lines[0], (std::vector<std::string>{"step", "frame", "angle", "distance", "votes"}));
    ASSERT_EQ(steps.size(), 4u);
    size_t row = 1;
    for (int k = 1; k <= 3; ++k) {
        cv::Mat edges;
        reference_lines_frame(frames[k - 1], &edges);
        image_ptr aligned = ipl_copy(edges);
        const std::vector<int> votes = reference_votes(aligned.get());
        EXPECT_EQ(steps[k][1], std::to_string(k));
        EXPECT_EQ(steps[k][2], std::to_string(cv::countNonZero(edges)));
        char name[32];
        std::snprintf(name, sizeof name, "/votes-%04d.png", k);
        const cv::Mat map = cv::imread(out + name, cv::IMREAD_UNCHANGED);
        ASSERT_EQ(map.size(), cv::Size(800, 540));
        long drawn = 0;
        for (int a = 0; a < 135; ++a)
            for (int d = 0; d < 800; ++d) {
                const int v = votes[a * 800 + d];
                for (int r = 4 * a; r < 4 * a + 4; ++r) {
                    const bool red = map.at<cv::Vec3b>(r, d) == cv::Vec3b(0, 0, 255);
                    ASSERT_EQ(red, v > 100) << "step " << k << ", angle " << a << ", distance " << d;
                }
                if (v <= 100)
                    continue;
                ++drawn;
                ASSERT_LT(row, lines.size());
                EXPECT_EQ(lines[row], (std::vector<std::string>{std::to_string(k), std::to_string(k), std::to_string(a),
                                                                std::to_string(d), std::to_string(v)}));
                ++row;
            }
        EXPECT_EQ(steps[k][3], std::to_string(drawn));
        EXPECT_GT(drawn, 0) << "the scene must give lines";
    }
    EXPECT_EQ(row, lines.size());
}

TEST(Export, StepsStopTheExportAndVideosHoldEveryStepAtAnEvenSize)
{
    temp_folder folder;
    const std::string video = folder.file("clip.y4m");
    write_odd_video(video, lined_frames(9, 67, 51));
    export_options o = options_for("sudrik", video, folder.file("out"));
    o.steps = 4;
    o.videos = true;
    ASSERT_EQ(run_export_captured(o).status, 0);
    EXPECT_EQ(csv(o.folder + "/steps.csv").size(), 5u);
    EXPECT_TRUE(fs::exists(o.folder + "/video-0004.png"));
    EXPECT_FALSE(fs::exists(o.folder + "/video-0005.png"));
    for (const std::string& window : line_viewer::windows()) {
        cv::VideoCapture written(o.folder + "/" + window + ".mp4", cv::CAP_FFMPEG);
        ASSERT_TRUE(written.isOpened()) << window;
        int frames = 0;
        cv::Mat frame;
        while (written.read(frame)) {
            EXPECT_EQ(frame.size(), cv::Size(68, 52)) << window << ": 67 x 51 padded to even";
            ++frames;
        }
        EXPECT_EQ(frames, 4) << window;
    }
    for (const std::string& name : files_in(o.folder))
        EXPECT_EQ(name.find("partial"), std::string::npos) << name << " left behind";
}

TEST(Export, AVideoThatCannotBeReadLeavesTheFolderUntouched)
{
    temp_folder folder;
    const std::vector<std::string> unreadable = unreadable_files(folder, ".mp4");
    for (const char* viewer : {"pelmar", "sudrik"})
        for (const std::string& video : unreadable) {
            const std::string out = folder.file(std::string("out-") + viewer);
            const export_result r = run_export_captured(options_for(viewer, video, out));
            EXPECT_EQ(r.status, 1) << viewer << ", " << video;
            const std::string reason = fs::is_directory(video) ? ": it is a folder, not a video" : "";
            EXPECT_EQ(r.err, "viewer-export: cannot read " + video + reason + "\n") << viewer;
            EXPECT_FALSE(fs::exists(out)) << viewer << ": the folder was made";
        }
}

// A short clip, and the folder its export goes to, made and empty.
struct clip_and_folder {
    clip_and_folder() : video(folder.file("clip.mkv")), out(folder.file("out"))
    {
        write_video(video, lined_frames(3, 32, 24));
        fs::create_directory(out);
    }
    temp_folder folder;
    std::string video, out;
};

TEST(Export, AFolderThatHoldsFilesIsRefusedUnlessForced)
{
    const clip_and_folder c;
    const std::string &video = c.video, &out = c.out;
    std::ofstream(out + "/notes.txt") << "mine\n";
    const export_result refused = run_export_captured(options_for("sudrik", video, out));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "viewer-export: " + out + " holds files already; --force writes into it\n");
    EXPECT_EQ(files_in(out), std::vector<std::string>{"notes.txt"});
    export_options forced = options_for("sudrik", video, out);
    forced.force = true;
    EXPECT_EQ(run_export_captured(forced).status, 0);
    EXPECT_TRUE(fs::exists(out + "/notes.txt"));
    EXPECT_TRUE(fs::exists(out + "/video-0003.png"));
}

TEST(Export, AFileThatCannotBeWrittenIsNamedAndWhatWasFinishedIsKept)
{
    temp_folder folder;
    const std::string video = folder.file("clip.mkv");
    write_video(video, lined_frames(6, 32, 24));
    // A folder where a picture of step 3 must go: its rename fails.
    const std::string out = folder.file("out");
    fs::create_directories(out + "/video1-0003.png");
    export_options o = options_for("sudrik", video, out);
    o.force = true;
    const export_result r = run_export_captured(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("viewer-export: cannot write " + out + "/video1-0003.png: "), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    EXPECT_TRUE(fs::exists(out + "/video1-0002.png"));
    EXPECT_TRUE(fs::exists(out + "/video-0001.png"));
    for (const std::string& name : files_in(out))
        EXPECT_NE(name[0], '.') << name << " left behind";
    // The tables end at the last step whose every file is whole: step 2.
    const auto steps = csv(out + "/steps.csv"), lines = csv(out + "/lines.csv");
    ASSERT_EQ(steps.size(), 3u) << "the header and steps 1 and 2";
    EXPECT_EQ(steps[1][0], "1");
    EXPECT_EQ(steps[2][0], "2");
    for (size_t row = 1; row < lines.size(); ++row)
        EXPECT_LE(std::stoi(lines[row][0]), 2) << "lines.csv row " << row;
    // Nowhere to make the folder: under a file.
    std::ofstream(folder.file("plain")) << "x";
    const export_result nowhere = run_export_captured(options_for("sudrik", video, folder.file("plain/out")));
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_EQ(nowhere.err.find("viewer-export: cannot make " + folder.file("plain/out") + ": "), 0u) << nowhere.err;
}

// A grid of long straight edges, shifted a pixel a frame: hundreds of cells
// above the threshold, more lines a step than a page of them.
std::vector<cv::Mat> grid_frames()
{
    std::vector<cv::Mat> frames;
    for (int f = 0; f < 4; ++f) {
        cv::Mat frame(360, 480, CV_8UC3, cv::Scalar::all(0));
        for (int at = 6 + f; at < 360; at += 12) {
            cv::line(frame, {0, at}, {479, at}, cv::Scalar::all(255), 2);
            cv::line(frame, {at, 0}, {at, 359}, cv::Scalar::all(255), 2);
        }
        frames.push_back(frame);
    }
    return frames;
}

// Without pictures the steps leave out what only the pictures show (the
// lines painted, the vote tables): every other file is the whole export's,
// byte for byte, but the page's note that it has no pictures. The most
// votes of each step, which the page's vote scale ends at, are the
// independent count's.
TEST(Export, TablesOnlyWritesTheWholeExportsFilesButThePictures)
{
    temp_folder folder;
    const std::string video = folder.file("clip.mkv");
    const std::vector<cv::Mat> frames = grid_frames();
    write_video(video, frames);
    for (const std::string viewer : {"pelmar", "sudrik"}) {
        const std::string whole = folder.file("whole-" + viewer), tables = folder.file("tables-" + viewer);
        ASSERT_EQ(run_export_captured(options_for(viewer, video, whole)).status, 0) << viewer;
        export_options o = options_for(viewer, video, tables);
        o.pictures = false;
        ASSERT_EQ(run_export_captured(o).status, 0) << viewer;
        std::vector<std::string> expected;
        for (const std::string& name : files_in(whole))
            if (fs::path(name).extension() != ".png")
                expected.push_back(name);
        ASSERT_EQ(files_in(tables), expected) << viewer;
        for (const std::string& name : expected) {
            if (name != "run.js") {
                EXPECT_EQ(file_contents(tables + "/" + name), file_contents(whole + "/" + name)) << viewer << ", " << name;
            }
        }
        if (viewer != "sudrik")
            continue;
        EXPECT_TRUE(fs::exists(tables + "/more-rows-0001.js")) << "the steps must have more lines than a page";
        EXPECT_FALSE(fs::exists(tables + "/more-rows-0002.js")) << "one file for the chunk's steps of more lines";
        const std::string rows = file_contents(tables + "/rows-0001.js");
        size_t at = 0;
        for (const cv::Mat& frame : frames) {
            cv::Mat edges;
            reference_lines_frame(frame, &edges);
            image_ptr aligned = ipl_copy(edges);
            const std::vector<int> votes = reference_votes(aligned.get());
            const std::string most = "\"most\":" + std::to_string(*std::max_element(votes.begin(), votes.end())) + "}";
            at = rows.find("\"most\":", at);
            ASSERT_NE(at, std::string::npos) << "a step's most votes";
            EXPECT_EQ(rows.compare(at, most.size(), most), 0) << rows.substr(at, most.size());
            ++at;
        }
    }
}

// The page's files are put in place on the flushing threads: one that
// cannot be is named all the same, and the run fails. A chunk of steps with
// more lines than a page of them has a second file for the rest; a folder
// planted at its name makes its rename fail, and the chunk's first file is
// put in place all the same.
TEST(Export, APageFileThatCannotBePutInPlaceIsNamed)
{
    temp_folder folder;
    const std::string video = folder.file("clip.mkv");
    write_video(video, grid_frames());
    const std::string out = folder.file("out");
    fs::create_directories(out + "/more-rows-0001.js");
    export_options o = options_for("sudrik", video, out);
    o.force = true;
    o.pictures = false;
    const export_result r = run_export_captured(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("viewer-export: cannot write " + out + "/more-rows-0001.js: "), 0u) << r.err;
    EXPECT_TRUE(fs::is_regular_file(out + "/rows-0001.js"));
    for (const std::string& name : files_in(out))
        EXPECT_NE(name[0], '.') << name << " left behind";
}

// The page's rows are the tables' lines as JavaScript lists: numbers as
// they stand, anything else (a word, an empty field) quoted, a line at a
// time however its fields mix.
TEST(ReportPage, RowsAreTheTablesLinesAsLists)
{
    temp_folder folder;
    page_description description;
    description.steps_header = "step,count\n";
    report_page page(folder.path, description, false);
    ASSERT_EQ(page.add_step("1,3\n", "1,2.5,-3e2\n1,x,7\n1,,+4\n1,\"q\",e\n"), "");
    ASSERT_EQ(page.finish(), "");
    const std::string text = file_contents(folder.path + "/rows-0001.js");
    EXPECT_NE(text.find(R"([[1,2.5,-3e2],[1,"x",7],[1,"",+4],[1,"\"q\"","e"]])"), std::string::npos) << text;
}

// The rows of a step past a page of them are in a file of its chunk's, by
// the step's place in the run, only for a chunk with such a step; the names
// a run's chunks take are the run's own, and a forced run clears the rest.
TEST(ReportPage, TheRowsPastAPageAreInAFileOfTheirChunk)
{
    temp_folder folder;
    page_description description;
    description.steps_header = "step,count\n";
    report_page page(folder.path, description, false);
    const auto rows = [](long step, int count) {
        std::string text;
        for (int r = 0; r < count; ++r)
            text += std::to_string(step) + "," + std::to_string(r) + "\n";
        return text;
    };
    for (long step = 1; step <= 201; ++step)
        ASSERT_EQ(page.add_step(std::to_string(step) + ",0\n", rows(step, step == 1 || step == 201 ? 302 : 300)), "");
    ASSERT_EQ(page.finish(), "");
    EXPECT_EQ(file_contents(folder.path + "/more-rows-0001.js"), "viewerMoreRows(1, {\n1:[[1,300],[1,301]]});\n");
    EXPECT_FALSE(fs::exists(folder.path + "/more-rows-0002.js")) << "no step of chunk 2 has more than a page";
    EXPECT_EQ(file_contents(folder.path + "/more-rows-0003.js"), "viewerMoreRows(3, {\n201:[[201,300],[201,301]]});\n");
    const struct {
        const char* name;
        long steps;
        bool of_run, of_a_run;
    } names[] = {{"more-rows-0002.js", 200, true, true},  {"more-rows-0003.js", 200, false, true},
                 {"more-rows-0003.js", 201, true, true},  {"rows-0003.js", 200, false, true},
                 {"more-rows-2.js", 200, false, false},   {"more-rows-0000.js", 200, false, false}};
    for (const auto& n : names) {
        EXPECT_EQ(is_page_file_of_run(n.name, n.steps), n.of_run) << n.name << ", " << n.steps;
        EXPECT_EQ(is_page_file(n.name), n.of_a_run) << n.name;
    }
}

// Where oneTBB may run one thread only (a one-processor machine or
// container), the pictures are written all the same: the export's writing
// threads are its own.
TEST(Export, OneThreadInOneTBBsSenseStillWritesEveryPicture)
{
    temp_folder folder;
    const std::string video = folder.file("clip.mkv");
    write_video(video, lined_frames(9, 48, 32));
    tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
    for (const char* viewer : {"pelmar", "sudrik"}) {
        export_options o = options_for(viewer, video, folder.file(std::string("one-") + viewer));
        o.videos = true;
        const export_result r = run_export_captured(o);
        EXPECT_EQ(r.status, 0) << viewer << ": " << r.err;
        const size_t steps = csv(o.folder + "/steps.csv").size() - 1;
        EXPECT_EQ(steps, std::string(viewer) == "pelmar" ? 2u : 9u) << viewer;
        for (const std::string& name : files_in(o.folder)) {
            if (name.size() > 4 && name.substr(name.size() - 4) == ".png") {
                EXPECT_FALSE(cv::imread(o.folder + "/" + name).empty()) << viewer << ": " << name;
            }
        }
    }
}

// The steps the progress line counts on, from the container's frame count,
// are the steps the video gives, at every length (four frames a step for
// the corner viewer, after the sizing frame).
TEST(Export, TheStepsExpectedAreTheStepsWritten)
{
    temp_folder folder;
    for (int frames = 1; frames <= 12; ++frames) {
        const std::string video = folder.file("clip-" + std::to_string(frames) + ".mkv");
        write_video(video, lined_frames(frames, 32, 24));
        ASSERT_EQ(cv::VideoCapture(video, cv::CAP_FFMPEG).get(cv::CAP_PROP_FRAME_COUNT), frames);
        const struct {
            const char* viewer;
            long expected;
        } viewers[] = {{"pelmar", viewer_export<corner_viewer>(video).expected_steps()},
                       {"sudrik", viewer_export<line_viewer>(video).expected_steps()}};
        for (const auto& v : viewers) {
            const std::string out = folder.file(std::string(v.viewer) + "-" + std::to_string(frames));
            ASSERT_EQ(run_export_captured(options_for(v.viewer, video, out)).status, 0);
            EXPECT_EQ(v.expected, static_cast<long>(csv(out + "/steps.csv").size()) - 1)
                << v.viewer << ", " << frames << " frames";
        }
    }
}

// A first step past the video's last writes nothing: one line that counts
// the video's steps by the viewer's rule, status 1, no folder left where the
// run made it, and an earlier export kept whole under --force. Where the
// video's timestamps number its frames the index tells before the folder is
// made; where they do not (an AVI with B-frames) the first step worked does.
TEST(Export, AFirstStepPastTheVideosLastWritesNothing)
{
    temp_folder folder;
    const std::string indexed = folder.file("clip.mkv");
    write_video(indexed, lined_frames(11, 32, 24));
    const std::string unnumbered = folder.file("b-frames.avi");
    write_awkward_video(unnumbered, {"avi_b_frames", "avi", "mpeg4", "", 12, 2, 14, 160, 120, false, 0, 0, false, false});
    const struct {
        const std::string& video;
        const char* viewer;
        long steps;  // the whole run's
        bool indexed;
    } cases[] = {{indexed, "sudrik", 11, true}, {indexed, "pelmar", 3, true}, {unnumbered, "sudrik", 14, false},
                 {unnumbered, "pelmar", 3, false}};
    for (const auto& c : cases)
        for (const long from : {c.steps + 1, c.steps + 2, 1000 * c.steps}) {
            const std::string context = std::string(c.viewer) + " " + c.video + " --from " + std::to_string(from);
            const std::string line = "viewer-export: " + c.video + " has " + std::to_string(c.steps)
                                     + " steps; --from " + std::to_string(from) + " starts past its end\n";
            export_options o = options_for(c.viewer, c.video, folder.file("made/out"));
            o.from = from;
            o.steps = 5;
            const export_result r = run_export_captured(o);
            EXPECT_EQ(r.status, 1) << context;
            EXPECT_EQ(r.err, line) << context;
            EXPECT_EQ(r.out, "") << context;
            EXPECT_FALSE(fs::exists(folder.file("made"))) << context << ": a folder left";

            const std::string earlier = folder.file(std::string("earlier-") + c.viewer);
            if (!fs::exists(earlier)) {
                ASSERT_EQ(run_export_captured(options_for(c.viewer, c.video, earlier)).status, 0) << context;
            }
            const std::vector<std::string> files = files_in(earlier);
            const std::string steps = file_contents(earlier + "/steps.csv");
            o.folder = earlier;
            // Known from the index, before the folder is looked at.
            if (c.indexed) {
                EXPECT_EQ(run_export_captured(o).err, line) << context << ", into a folder that holds files";
            }
            o.force = true;
            EXPECT_EQ(run_export_captured(o).err, line) << context << ", --force";
            EXPECT_EQ(files_in(earlier), files) << context << ", --force";
            EXPECT_EQ(file_contents(earlier + "/steps.csv"), steps) << context << ", --force";
        }
    // The last step itself is written.
    for (const auto& c : cases) {
        export_options o = options_for(c.viewer, c.video, folder.file(std::string("last-") + c.viewer));
        o.from = c.steps;
        o.force = true;
        EXPECT_EQ(run_export_captured(o).status, 0) << c.viewer << " " << c.video;
        EXPECT_EQ(csv(o.folder + "/steps.csv").size(), 2u) << c.viewer << " " << c.video;
    }
}

// A folder an export holds is refused to a second, in one line.
TEST(Export, AFolderInUseByAnotherExportIsRefused)
{
    const clip_and_folder c;
    const std::string &video = c.video, &out = c.out;
    // Held as an export holds it: an open file description lock on its lock file.
    const int held = open((out + "/" + folder_lock_name).c_str(), O_RDWR | O_CREAT, 0644);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    ASSERT_EQ(fcntl(held, F_OFD_SETLK, &whole), 0);
    for (const char* viewer : {"pelmar", "sudrik"}) {
        const export_result r = run_export_captured(options_for(viewer, video, out));
        EXPECT_EQ(r.status, 1) << viewer;
        EXPECT_EQ(r.err, "viewer-export: " + out + " is in use by another export\n") << viewer;
    }
    EXPECT_EQ(files_in(out), std::vector<std::string>{folder_lock_name});
    close(held);
}

// A PNG file's image data, inflated as one zlib stream: empty where the
// stream or its checksum is bad. The decoder behind cv::imdecode may pass
// over a wrong checksum; zlib's own inflation does not.
std::vector<unsigned char> inflated_image_data(const std::vector<unsigned char>& png, size_t raw_size)
{
    std::vector<unsigned char> stream;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = (size_t(png[at]) << 24) | (size_t(png[at + 1]) << 16) | (size_t(png[at + 2]) << 8) | png[at + 3];
        if (std::string(png.begin() + at + 4, png.begin() + at + 8) == "IDAT")
            stream.insert(stream.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
        at += length + 12;
    }
    std::vector<unsigned char> raw(raw_size + 1);
    uLongf size = raw.size();
    if (uncompress(raw.data(), &size, stream.data(), stream.size()) != Z_OK || size != raw_size)
        return {};
    raw.resize(size);
    return raw;
}

// The PNG writers on their own, the export's and the one in pieces: any
// size, gray and colour, decodes to the picture exactly, through a whole
// zlib stream with a right checksum; pieces of one row and of many, the last
// one short.
TEST(PngFile, DecodesToThePictureAtAnySize)
{
    cv::RNG rng(4);
    const cv::Size sizes[] = {{1, 1},     {3, 200},    {641, 65},   {64, 128}, {1000, 3},
                              {1920, 1080}, {2000, 700}, {400000, 3}, {7, 150001}};
    for (const cv::Size size : sizes)
        for (int channels : {1, 3})
            for (const bool pieces : {false, true}) {
                cv::Mat picture(size, CV_8UC(channels));
                rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
                picture(cv::Rect(0, 0, size.width, size.height / 2)).setTo(cv::Scalar::all(17));
                const std::vector<unsigned char> png = pieces ? png_file_in_pieces(picture) : png_file(picture);
                const std::string what = std::to_string(size.width) + " x " + std::to_string(size.height) + ", "
                                         + std::to_string(channels) + " channels" + (pieces ? ", in pieces" : "");
                EXPECT_EQ(inflated_image_data(png, (size_t(size.width) * channels + 1) * size.height).size(),
                          (size_t(size.width) * channels + 1) * size.height)
                    << what;
                const cv::Mat back = cv::imdecode(png, cv::IMREAD_UNCHANGED);
                ASSERT_EQ(back.size(), size) << what;
                ASSERT_EQ(back.type(), picture.type()) << what;
                EXPECT_EQ(cv::norm(back, picture, cv::NORM_INF), 0) << what;
            }
}

// The pieces follow the picture alone: the same bytes on one thread as on
// all of them, so a picture's address (its bytes' digest) is the same.
TEST(PngFile, PiecesGiveTheSameBytesOnAnyThreads)
{
    cv::Mat picture(1080, 3840, CV_8UC3);
    cv::RNG(5).fill(picture, cv::RNG::UNIFORM, 0, 256);
    const std::vector<unsigned char> many = png_file_in_pieces(picture);
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    const std::vector<unsigned char> one = png_file_in_pieces(picture);
    cv::setNumThreads(threads);
    EXPECT_TRUE(one == many);
}

}  // namespace
