// Speed of the line viewer's vote count against OpenCV's own Hough transform
// on the same edge images, on one thread and on OpenCV's threads, and of its
// Canny against OpenCV's on one thread. The whole loops are measured by
// viewer_bench.
//
//   hough_bench [benchmark flags] [VIDEO]
//
// Without VIDEO it writes the project's synthetic scene (960 x 540) to a
// temporary video and uses that.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "common/gray.h"
#include "common/image.h"
#include "common/parallel.h"
#include "common/video_reader.h"
#include "sudrik/canny.h"
#include "sudrik/edges.h"
#include "sudrik/line_pipeline.h"
#include "sudrik/hough_acc.h"
#include "sudrik/hough_votes.h"
#include "sudrik/peak_scan.h"
#include "tools/scene.h"

namespace {

constexpr int frames_used = 30;
constexpr int scene_width = 960;
constexpr int scene_height = 540;
// OpenCV's standard transform over the same 135 whole-degree angles, with
// the viewer's threshold.
constexpr double cv_max_theta = hough_angles * CV_PI / 180;

std::string video_path;
std::vector<IplImage*> frames;  // copies of the first frames, owned here
std::vector<IplImage*> edges;   // their edge images, owned here
std::vector<cv::Mat> grays;      // their gray images

IplImage* edges_of(const IplImage* frame)
{
    IplImage* gray = to_gray(frame);
    IplImage* result = canny_edges(gray, edge_threshold1, edge_threshold2, edge_aperture);
    cvReleaseImage(&gray);
    return result;
}

void load_frames()
{
    video_reader* video = open_video(video_path.c_str());
    for (int i = 0; i < frames_used; ++i) {
        const IplImage* frame = read_video_frame(video);
        if (frame == nullptr)
            break;
        frames.push_back(cvCloneImage(frame));
        IplImage* gray = to_gray(frame);
        grays.push_back(cv::cvarrToMat(gray).clone());
        cvReleaseImage(&gray);
        edges.push_back(edges_of(frame));
    }
    close_video(video);
}


void BM_fill_hough_acc(benchmark::State& state)
{
    size_t i = 0;
    for (auto _ : state) {
        fill_hough_acc(edges[i++ % edges.size()]);
        benchmark::DoNotOptimize(hough_acc[0]);
    }
}

void BM_cv_HoughLines(benchmark::State& state)
{
    std::vector<cv::Mat> views;
    for (IplImage* e : edges)
        views.push_back(cv::cvarrToMat(e));
    std::vector<cv::Vec2f> lines;
    size_t i = 0;
    for (auto _ : state) {
        cv::HoughLines(views[i++ % views.size()], lines, 1, CV_PI / 180, vote_threshold, 0, 0, 0,
                       cv_max_theta);
        benchmark::DoNotOptimize(lines.data());
    }
}

// Both on each edge image in turn, timed pair by pair, so that a busy machine
// slows both alike: the ratio of their summed times. `threads` is how many of
// OpenCV's threads fill_hough_acc may use (cv::HoughLines uses one); 0 keeps
// OpenCV's own choice.
void BM_fill_against_HoughLines(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    const int threads_before = cv::getNumThreads();
    if (state.range(0) > 0)
        cv::setNumThreads(static_cast<int>(state.range(0)));
    std::vector<cv::Vec2f> lines;
    clock::duration ours{}, theirs{};
    size_t i = 0;
    for (auto _ : state) {
        IplImage* e = edges[i++ % edges.size()];
        const cv::Mat view = cv::cvarrToMat(e);
        const auto start = clock::now();
        fill_hough_acc(e);
        benchmark::DoNotOptimize(hough_acc[0]);
        const auto middle = clock::now();
        cv::HoughLines(view, lines, 1, CV_PI / 180, vote_threshold, 0, 0, 0, cv_max_theta);
        benchmark::DoNotOptimize(lines.data());
        theirs += clock::now() - middle;
        ours += middle - start;
    }
    cv::setNumThreads(threads_before);
    state.counters["fill_over_HoughLines"] =
        std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(theirs).count();
    state.counters["threads"] = state.range(0) > 0 ? state.range(0) : threads_before;
}

// The vote counts alone, on one thread, on the edge points of the first frame.
void BM_count_votes(benchmark::State& state, bool simd, simd_level level)
{
    if (simd && !simd_level_available(level)) {
        state.SkipWithError("this processor lacks that instruction set");
        return;
    }
    edge_points points;
    collect_edge_points(edges[0], points);
    for (auto _ : state) {
        if (simd)
            count_votes_simd(level, points, 0, hough_angles, hough_acc, hough_distances);
        else
            count_votes_portable(points, 0, hough_angles, hough_acc, hough_distances);
        benchmark::DoNotOptimize(hough_acc[0]);
    }
    state.counters["edge_points"] = static_cast<double>(points.count());
}

// The same count at the processor's best level into a table as wide as the
// first frame's farthest vote, as the distances setting makes it, against the
// viewer's.
void BM_count_votes_wide(benchmark::State& state)
{
    edge_points points;
    collect_edge_points(edges[0], points);
    const int distances = distances_to_hold(edges[0]->width, edges[0]->height);
    std::vector<int> table(static_cast<size_t>(hough_angles) * distances);
    for (auto _ : state) {
        count_votes_simd(best_simd_level(), points, 0, hough_angles, table.data(), distances);
        benchmark::DoNotOptimize(table[0]);
    }
    state.counters["distances"] = distances;
}

// Finding the points of the first frame's edge image, and their pairs.
void BM_collect_edge_points(benchmark::State& state)
{
    edge_points points;
    for (auto _ : state) {
        collect_edge_points(edges[0], points);
        benchmark::DoNotOptimize(points.singles.xs.data());
    }
    state.counters["increments_per_angle"] =
        static_cast<double>(points.singles.size() + points.row_pairs.size() + points.column_pairs.size());
}

// The gray frames at the given width, scaled from the video's.
std::vector<cv::Mat> grays_at(int width)
{
    std::vector<cv::Mat> scaled;
    for (const cv::Mat& gray : grays) {
        cv::Mat s = gray;
        if (gray.cols != width)
            cv::resize(gray, s, cv::Size(width, gray.rows * width / gray.cols), 0, 0, cv::INTER_LINEAR);
        scaled.push_back(s);
    }
    return scaled;
}

// canny_into and cv::Canny, both on one thread, on each gray frame in turn
// scaled to the width given, timed pair by pair as above: the ratio of their
// summed times, with the viewer's thresholds.
void BM_canny_against_cv_Canny(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    const std::vector<cv::Mat> images = grays_at(static_cast<int>(state.range(0)));
    const int threads_before = cv::getNumThreads();
    cv::setNumThreads(1);
    canny_space space;
    cv::Mat ours(images[0].size(), CV_8UC1), theirs;
    clock::duration our_time{}, their_time{};
    size_t i = 0;
    for (auto _ : state) {
        const cv::Mat& gray = images[i++ % images.size()];
        const auto start = clock::now();
        canny_into(gray, ours, edge_threshold1, edge_threshold2, false, space);
        benchmark::DoNotOptimize(ours.data);
        const auto middle = clock::now();
        cv::Canny(gray, theirs, edge_threshold1, edge_threshold2, 3, false);
        benchmark::DoNotOptimize(theirs.data);
        their_time += clock::now() - middle;
        our_time += middle - start;
    }
    cv::setNumThreads(threads_before);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["canny_into_ms"] = std::chrono::duration<double, std::milli>(our_time).count() / iterations;
    state.counters["cv_Canny_ms"] = std::chrono::duration<double, std::milli>(their_time).count() / iterations;
    state.counters["canny_over_cv_Canny"] =
        std::chrono::duration<double>(our_time).count() / std::chrono::duration<double>(their_time).count();
}

// canny_into alone at each level, on the video's own frames.
void BM_canny_into(benchmark::State& state, simd_level level, bool l2)
{
    if (!simd_level_available(level)) {
        state.SkipWithError("this processor lacks that instruction set");
        return;
    }
    canny_space space;
    cv::Mat ours(grays[0].size(), CV_8UC1);
    size_t i = 0;
    for (auto _ : state) {
        canny_into(level, grays[i++ % grays.size()], ours, edge_threshold1, edge_threshold2, l2, space);
        benchmark::DoNotOptimize(ours.data);
    }
}

// Painting each frame's lines (those above the viewer's threshold) on one
// thread, as a worker of a run at 960 x 540 does, into copies of the frames.
void BM_paint_lines(benchmark::State& state)
{
    std::vector<std::vector<hough_peak>> lines(frames.size());
    std::vector<owned_image> canvases;
    double line_count = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
        fill_hough_acc(edges[f]);
        find_peaks(hough_acc, vote_threshold, lines[f]);
        line_count += static_cast<double>(lines[f].size());
        canvases.emplace_back(cvCloneImage(frames[f]));
    }
    run_loops_on_this_thread(true);
    size_t i = 0;
    for (auto _ : state) {
        const size_t f = i++ % frames.size();
        paint_lines(canvases[f].get(), lines[f]);
        benchmark::DoNotOptimize(canvases[f]->imageData);
    }
    run_loops_on_this_thread(false);
    state.counters["lines_per_frame"] = line_count / static_cast<double>(frames.size());
}

// Keeps each run's time per iteration so the ratios can be printed at the end.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    ratio_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (!run.error_occurred)
                seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratio(const char* what, const std::string& a, const std::string& b) const
    {
        const auto x = seconds_.find(a), y = seconds_.find(b);
        if (x != seconds_.end() && y != seconds_.end())
            std::printf("%s: %.2f\n", what, x->second / y->second);
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace

BENCHMARK(BM_fill_hough_acc);
BENCHMARK(BM_cv_HoughLines);
BENCHMARK(BM_fill_against_HoughLines)->ArgName("threads")->Arg(1)->Arg(0);
BENCHMARK_CAPTURE(BM_count_votes, portable, false, simd_level::sse2);
BENCHMARK_CAPTURE(BM_count_votes, sse2, true, simd_level::sse2);
BENCHMARK_CAPTURE(BM_count_votes, avx2, true, simd_level::avx2);
BENCHMARK_CAPTURE(BM_count_votes, avx512, true, simd_level::avx512);
BENCHMARK(BM_count_votes_wide);
BENCHMARK(BM_collect_edge_points);
BENCHMARK(BM_paint_lines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_canny_against_cv_Canny)->ArgName("width")->Arg(960)->Arg(1920)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_canny_into, sse2, simd_level::sse2, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_canny_into, avx2, simd_level::avx2, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_canny_into, avx512, simd_level::avx512, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_canny_into, avx512_l2, simd_level::avx512, true)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::string scratch;
    if (argc > 1) {
        video_path = argv[1];
    } else {
        scratch = (std::filesystem::temp_directory_path() / "hough_bench_scene.mp4").string();
        write_scene_video(scratch, scene_width, scene_height, frames_used);
        video_path = scratch;
    }
    load_frames();
    if (frames.empty()) {
        std::fprintf(stderr, "hough_bench: cannot read %s\n", video_path.c_str());
        return 1;
    }
    std::printf("video: %s, %d x %d, %zu frames used\n", video_path.c_str(), frames[0]->width,
                frames[0]->height, frames.size());
    std::printf("canny_into: %s\n", simd_level_name(best_simd_level()));
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("fill_hough_acc / cv::HoughLines", "BM_fill_hough_acc", "BM_cv_HoughLines");
    for (IplImage* image : frames)
        cvReleaseImage(&image);
    for (IplImage* image : edges)
        cvReleaseImage(&image);
    if (!scratch.empty())
        std::filesystem::remove(scratch);
    benchmark::Shutdown();
    return 0;
}
