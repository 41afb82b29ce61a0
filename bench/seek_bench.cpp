// Frames reached directly at 1080p: a frame from a fresh seek against
// decoding its group in order from its key frame, the same frame again, and
// the next frame after one given out. Then the viewers' steps reached
// directly (viewers/direct_steps.h): a line-viewer step from a fresh seek
// (against the frame alone), the same step with other settings, a
// corner-viewer step once its counts are indexed, and the index's pass per
// frame against reading the video alone.
//
//   seek_bench [benchmark flags] [VIDEO]
//
// Without VIDEO it scales the shared clip (../shared/data/lanes.mp4 beside
// the source tree) to 1920 x 1080 into a temporary folder: H.264 with
// B-frames and a key frame a second. A VIDEO of one's own should have a key
// frame every 25 frames for the figures to mean what they say.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "common/frame_seeker.h"
#include "common/video_reader.h"
#include "pelmar/pair_counts.h"
#include "viewers/direct_steps.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr const char* shared_clip = VIEWERS_SOURCE_DIR "/../shared/data/lanes.mp4";
constexpr int width = 1920;
constexpr int height = 1080;
constexpr int frames_scaled = 150;
constexpr int frames_per_second = 25;
constexpr int group = 25;  // frames from key frame to key frame
constexpr int b_frames = 3;
constexpr int far_frames_per_group = 3;

std::string video_path;

void check(int result, const char* what)
{
    if (result < 0)
        throw std::runtime_error(std::string("seek_bench: ") + what);
}

void encode(AVCodecContext* encoder, AVFormatContext* format, const AVFrame* frame)
{
    check(avcodec_send_frame(encoder, frame), "encoding");
    AVPacket* packet = av_packet_alloc();
    while (avcodec_receive_packet(encoder, packet) == 0) {
        av_packet_rescale_ts(packet, encoder->time_base, format->streams[0]->time_base);
        check(av_interleaved_write_frame(format, packet), "writing");
    }
    av_packet_free(&packet);
}

// The clip scaled to 1080p as a camera writes it: H.264 with B-frames, a key
// frame every group.
void write_scaled(const std::string& from, const std::string& to)
{
    AVFormatContext* format = nullptr;
    check(avformat_alloc_output_context2(&format, nullptr, "mp4", to.c_str()), "muxer");
    AVStream* stream = avformat_new_stream(format, nullptr);
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (stream == nullptr || codec == nullptr)
        throw std::runtime_error("seek_bench: no H.264 encoder");
    AVCodecContext* encoder = avcodec_alloc_context3(codec);
    encoder->width = width;
    encoder->height = height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = {1, frames_per_second};
    encoder->gop_size = group;
    encoder->max_b_frames = b_frames;
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "x264-params", "scenecut=0", 0);
    check(avcodec_open2(encoder, codec, &options), "opening the encoder");
    av_dict_free(&options);
    check(avcodec_parameters_from_context(stream->codecpar, encoder), "parameters");
    stream->time_base = encoder->time_base;
    check(avio_open(&format->pb, to.c_str(), AVIO_FLAG_WRITE), "creating the video");
    check(avformat_write_header(format, nullptr), "header");

    SwsContext* scale = sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, AV_PIX_FMT_YUV420P,
                                       SWS_BICUBIC, nullptr, nullptr, nullptr);
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    check(av_frame_get_buffer(frame, 0), "picture");
    cv::VideoCapture capture(from, cv::CAP_FFMPEG);
    cv::Mat picture, scaled;
    for (int i = 0; i < frames_scaled && capture.read(picture); ++i) {
        cv::resize(picture, scaled, {width, height}, 0, 0, cv::INTER_LINEAR);
        check(av_frame_make_writable(frame), "picture");
        const uint8_t* rows[] = {scaled.data};
        const int steps[] = {static_cast<int>(scaled.step)};
        sws_scale(scale, rows, steps, 0, height, frame->data, frame->linesize);
        frame->pts = i;
        encode(encoder, format, frame);
    }
    encode(encoder, format, nullptr);
    check(av_write_trailer(format), "trailer");
    avio_closep(&format->pb);
    av_frame_free(&frame);
    sws_freeContext(scale);
    avcodec_free_context(&encoder);
    avformat_free_context(format);
}

// The last frames of each whole group, the farthest from its key frame,
// from the end backwards: every one a fresh seek, never in the cache.
std::vector<long> far_frames(long count)
{
    std::vector<long> frames;
    for (long end = count / group * group; end > 0; end -= group)
        for (long n = end - 1; n >= end - far_frames_per_group; --n)
            frames.push_back(n);
    return frames;
}

long video_frames_in(const std::string& path)
{
    frame_seeker* seeker = open_frame_seeker(path.c_str());
    const long count = seeker != nullptr ? frame_count(seeker) : 0;
    if (seeker != nullptr)
        close_frame_seeker(seeker);
    return count;
}

void BM_open_and_index(benchmark::State& state)
{
    for (auto _ : state) {
        frame_seeker* seeker = open_frame_seeker(video_path.c_str());
        benchmark::DoNotOptimize(seeker);
        close_frame_seeker(seeker);
    }
}

void BM_frame_from_fresh_seek(benchmark::State& state)
{
    frame_seeker* seeker = open_frame_seeker(video_path.c_str());
    const std::vector<long> frames = far_frames(frame_count(seeker));
    size_t i = 0;
    for (auto _ : state) {
        const cv::Mat frame = seek_frame(seeker, frames[i++ % frames.size()]);
        if (frame.empty())
            state.SkipWithError("no frame");
        benchmark::DoNotOptimize(frame.data);
    }
    const seeker_work work = seeker_work_done(seeker);
    state.counters["packets/frame"] = static_cast<double>(work.packets_decoded) / state.iterations();
    close_frame_seeker(seeker);
}

// What the seek is measured against: the same group read in order by the
// viewers' reader, from the key frame to its last frame, the opening left out.
void BM_group_read_in_order(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        video_reader* video = open_video(video_path.c_str());
        state.ResumeTiming();
        for (long n = 0; n < group; ++n)
            benchmark::DoNotOptimize(read_video_frame(video));
        state.PauseTiming();
        close_video(video);
        state.ResumeTiming();
    }
}

void BM_same_frame_again(benchmark::State& state)
{
    frame_seeker* seeker = open_frame_seeker(video_path.c_str());
    const long n = far_frames(frame_count(seeker)).front();
    seek_frame(seeker, n);
    for (auto _ : state)
        benchmark::DoNotOptimize(seek_frame(seeker, n).data);
    close_frame_seeker(seeker);
}

void BM_next_frame(benchmark::State& state)
{
    frame_seeker* seeker = open_frame_seeker(video_path.c_str());
    const long count = frame_count(seeker);
    long n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(seek_frame(seeker, n++ % count).data);
    close_frame_seeker(seeker);
}

// A line-viewer step at a frame far from its key frame, each a fresh seek:
// BM_frame_from_fresh_seek plus the step's own work.
void BM_line_step_from_fresh_seek(benchmark::State& state)
{
    viewer_video* video = open_viewer_video(video_path.c_str());
    const std::vector<long> frames = far_frames(viewer_video_frames(video));
    line_step step;
    size_t i = 0;
    for (auto _ : state)
        if (!sudrik_step_at(video, frames[i++ % frames.size()] + 1, {}, true, step))
            state.SkipWithError("no step");
    close_viewer_video(video);
}

// The same step again with other Canny thresholds each time: its frame kept.
void BM_line_step_other_settings(benchmark::State& state)
{
    viewer_video* video = open_viewer_video(video_path.c_str());
    const long k = far_frames(viewer_video_frames(video)).front() + 1;
    line_step step;
    line_settings settings;
    int i = 0;
    for (auto _ : state) {
        settings.canny_high = 150 + 10 * (i++ % 5);
        if (!sudrik_step_at(video, k, settings, true, step))
            state.SkipWithError("no step");
    }
    close_viewer_video(video);
}

// A corner-viewer step at pairs far apart, the counts carried in already
// indexed (the index built before the timing).
void BM_corner_step_indexed(benchmark::State& state)
{
    viewer_video* video = open_viewer_video(video_path.c_str());
    const long pairs = pair_steps_in(viewer_video_frames(video));
    pair_step step;
    pelmar_step_at(video, pairs, {}, step);
    long k = pairs;
    for (auto _ : state) {
        k = (k + pairs / 2 + 1) % pairs + 1;  // far from the last, each time
        if (!pelmar_step_at(video, k, {}, step))
            state.SkipWithError("no step");
    }
    close_viewer_video(video);
}

// The index's pass over the whole video (decoding, the detection, nothing
// else), per frame of the video.
void BM_count_index_pass(benchmark::State& state)
{
    const long frames = video_frames_in(video_path);
    for (auto _ : state) {
        pair_count_index index(video_path, pair_settings{});
        std::pair<int, int> carried;
        index.carried_into(pair_steps_in(frames), carried);
    }
    state.counters["s/frame"] = benchmark::Counter(static_cast<double>(frames),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

// What the pass is set against: the whole video read in order, per frame.
void BM_whole_read_in_order(benchmark::State& state)
{
    const long frames = video_frames_in(video_path);
    for (auto _ : state) {
        video_reader* video = open_video(video_path.c_str());
        while (read_video_frame(video) != nullptr) {
        }
        close_video(video);
    }
    state.counters["s/frame"] = benchmark::Counter(static_cast<double>(frames),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_line_step_from_fresh_seek)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_line_step_other_settings)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_corner_step_indexed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_count_index_pass)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_whole_read_in_order)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_open_and_index)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_frame_from_fresh_seek)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_group_read_in_order)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_same_frame_again)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_next_frame)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("seek_bench_" + std::to_string(getpid()));
    if (argc > 1) {
        video_path = argv[1];
    } else {
        std::filesystem::create_directories(scratch);
        video_path = (scratch / "lanes_1080p.mp4").string();
        try {
            write_scaled(shared_clip, video_path);
        } catch (const std::runtime_error& e) {
            std::fprintf(stderr, "%s: %s into %s\n", e.what(), shared_clip, video_path.c_str());
            std::filesystem::remove_all(scratch);
            return 1;
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(scratch);
    return 0;
}
