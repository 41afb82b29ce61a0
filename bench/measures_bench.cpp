// What the measures of a step cost beside the step's own work, on the
// video's own steps: the corner viewer's pair quality against a pair's work
// (detection, marks, Harris map, matching), the line viewer's line quality
// against a frame's work (gray, Canny, votes, lines, painting). Each pair of
// timings is taken step by step, so that a busy machine slows both alike.
//
//   measures_bench [benchmark flags] [VIDEO]
//
// Without VIDEO it writes the project's synthetic scene (960 x 540) to a
// temporary video and uses that.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include "common/gray.h"
#include "common/video_reader.h"
#include "pelmar/pair_pipeline.h"
#include "pelmar/pair_quality.h"
#include "pelmar/pair_work.h"
#include "sudrik/line_quality.h"
#include "sudrik/line_work.h"
#include "tools/scene.h"

namespace {

constexpr int steps_used = 30;
constexpr int scene_width = 960;
constexpr int scene_height = 540;
constexpr int scene_frames = pair_frames_per_step * steps_used;

// A pair as the viewer works it, and what its measures are given: the
// decoded frames, their unmarked gray images, and the step worked once.
struct pair_input {
    cv::Mat frame1, frame2;
    cv::Mat gray1, gray2;
    std::pair<int, int> counts;  // as the run carries them
    pair_step step;
};

// A frame as the viewer works it, its step worked once, and the step before's lines.
struct line_input {
    cv::Mat frame;
    line_step step;
    std::vector<hough_peak> previous;
    bool first = false;
};

std::vector<pair_input> pairs;
std::vector<line_input> frames;

cv::Mat gray_of(const cv::Mat& frame)
{
    IplImage decoded = cvIplImage(frame);
    IplImage* gray = to_gray(&decoded);
    cv::Mat copy = cv::cvarrToMat(gray).clone();
    cvReleaseImage(&gray);
    return copy;
}

std::vector<cv::Mat> read_frames(const std::string& path, int count)
{
    std::vector<cv::Mat> read;
    video_reader* video = open_video(path.c_str());
    for (int i = 0; i < count; ++i) {
        const IplImage* frame = read_video_frame(video);
        if (frame == nullptr)
            break;
        read.push_back(cv::cvarrToMat(frame).clone());
    }
    close_video(video);
    return read;
}

bool never_stopping() { return false; }

bool work_pair(pair_input& p, pair_step& step, pair_space& space)
{
    const pair_hooks hooks{nullptr, never_stopping, [&p](int, int) { return p.counts; }};
    return work_pair_frames(p.frame1, p.frame2, cvSize(p.frame1.cols, p.frame1.rows), pair_settings{}, step, space,
                            hooks);
}

// The pairs at the viewer's frames (1, 5, 9, ... from 0), each worked once
// with the bound carried from pair to pair as the run carries it.
void load_pairs(const std::vector<cv::Mat>& video)
{
    pair_space space;
    int bound1 = 0, bound2 = 0;
    for (long k = 1; k <= steps_used && pair_first_frame(k) + 1 < static_cast<long>(video.size()); ++k) {
        pair_input p;
        p.frame1 = video[pair_first_frame(k)];
        p.frame2 = video[pair_first_frame(k) + 1];
        p.gray1 = gray_of(p.frame1);
        p.gray2 = gray_of(p.frame2);
        const pair_hooks hooks{nullptr, never_stopping, [&](int found1, int found2) {
                                   bound1 = carried_pair_count(bound1, found1);
                                   bound2 = carried_pair_count(bound2, found2);
                                   return std::pair{bound1, bound2};
                               }};
        work_pair_frames(p.frame1, p.frame2, cvSize(p.frame1.cols, p.frame1.rows), pair_settings{}, p.step, space,
                         hooks);
        p.counts = {p.step.pocet_rohu, p.step.pocet_rohu_1};
        pairs.push_back(std::move(p));
    }
}

bool work_frame(line_input& f, line_step& step, line_space& space)
{
    return work_line_frame(f.frame, line_settings{}, line_keeping{}, step, space, nullptr, never_stopping);
}

void load_frames(const std::vector<cv::Mat>& video)
{
    line_space space;
    for (size_t i = 0; i < video.size() && i < static_cast<size_t>(steps_used); ++i) {
        line_input f;
        f.frame = video[i];
        work_frame(f, f.step, space);
        f.first = i == 0;
        if (!f.first)
            f.previous = frames.back().step.peaks;
        frames.push_back(std::move(f));
    }
}

pair_quality measure_pair(const pair_input& p, pair_quality_space& space)
{
    return measure_pair_quality(p.gray1, p.gray2, p.step.corners1.data(), p.step.pocet_rohu, p.step.corners2.data(),
                                p.step.pocet_rohu_1, p.step.matches, space);
}

line_quality measure_frame(const line_input& f, line_quality_space& space)
{
    return measure_line_quality(f.step.peaks, f.first ? nullptr : &f.previous, cv::cvarrToMat(f.step.edges.get()),
                                f.step.edge_pixels, space);
}

void BM_pair_quality(benchmark::State& state)
{
    pair_quality_space space;
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(measure_pair(pairs[i++ % pairs.size()], space).tracked);
}

void BM_line_quality(benchmark::State& state)
{
    line_quality_space space;
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(measure_frame(frames[i++ % frames.size()], space).distinct);
}

using step_clock = std::chrono::steady_clock;

// A step's work and its measures' milliseconds, and their ratio, as counters.
void report(benchmark::State& state, step_clock::duration work, step_clock::duration measures)
{
    const double iterations = static_cast<double>(state.iterations());
    state.counters["step_ms"] = std::chrono::duration<double, std::milli>(work).count() / iterations;
    state.counters["measures_ms"] = std::chrono::duration<double, std::milli>(measures).count() / iterations;
    state.counters["measures_over_step"] =
        std::chrono::duration<double>(measures).count() / std::chrono::duration<double>(work).count();
}

// `threads`: how many of OpenCV's threads both may use; 0 keeps OpenCV's own
// choice.
struct thread_limit {
    explicit thread_limit(long threads) : before(cv::getNumThreads())
    {
        if (threads > 0)
            cv::setNumThreads(static_cast<int>(threads));
    }
    ~thread_limit() { cv::setNumThreads(before); }
    int before;
};

// Each step's work and then its measures, step after step, timed apart.
template <class inputs, class work_fn, class measure_fn>
void time_step_against_measures(benchmark::State& state, inputs& steps, work_fn work, measure_fn measure)
{
    const thread_limit limit(state.range(0));
    step_clock::duration work_time{}, measure_time{};
    size_t i = 0;
    for (auto _ : state) {
        auto& step = steps[i++ % steps.size()];
        const auto start = step_clock::now();
        work(step);
        const auto middle = step_clock::now();
        measure(step);
        measure_time += step_clock::now() - middle;
        work_time += middle - start;
    }
    report(state, work_time, measure_time);
}

void BM_pair_step_against_quality(benchmark::State& state)
{
    pair_step step;
    pair_space work_space;
    pair_quality_space space;
    time_step_against_measures(
        state, pairs,
        [&](pair_input& p) {
            work_pair(p, step, work_space);
            benchmark::DoNotOptimize(step.matches.data());
        },
        [&](const pair_input& p) { benchmark::DoNotOptimize(measure_pair(p, space).tracked); });
}

void BM_line_step_against_quality(benchmark::State& state)
{
    line_step step;
    line_space work_space;
    line_quality_space space;
    time_step_against_measures(
        state, frames,
        [&](line_input& f) {
            work_frame(f, step, work_space);
            benchmark::DoNotOptimize(step.peaks.data());
        },
        [&](const line_input& f) { benchmark::DoNotOptimize(measure_frame(f, space).distinct); });
}

}  // namespace

BENCHMARK(BM_pair_quality)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_line_quality)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pair_step_against_quality)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_line_step_against_quality)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::string video_path, scratch;
    if (argc > 1) {
        video_path = argv[1];
    } else {
        scratch = (std::filesystem::temp_directory_path() / "measures_bench_scene.mp4").string();
        write_scene_video(scratch, scene_width, scene_height, scene_frames);
        video_path = scratch;
    }
    const std::vector<cv::Mat> video = read_frames(video_path, scene_frames);
    load_pairs(video);
    load_frames(video);
    if (pairs.empty() || frames.empty()) {
        std::fprintf(stderr, "measures_bench: cannot read a pair of %s\n", video_path.c_str());
        return 1;
    }
    std::printf("video: %s, %d x %d, %zu pairs and %zu frames used\n", video_path.c_str(), video[0].cols,
                video[0].rows, pairs.size(), frames.size());
    benchmark::RunSpecifiedBenchmarks();
    if (!scratch.empty())
        std::filesystem::remove(scratch);
    benchmark::Shutdown();
    return 0;
}
