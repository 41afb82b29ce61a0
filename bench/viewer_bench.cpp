// How the viewers feel: each viewer's whole loop, through a stand-in for the
// window calls, on a video at 960 x 540 and on its upscales to 1920 x 1080
// (80 frames) and 3840 x 2160 (40 frames), made here.
//
//   viewer_bench [VIDEO] [--look MS] [--latency-steps N] [--sizes 960x540,1920x1080,3840x2160]
//                [--rounds N] [--frames N] [--times N] [--plans W:serial|W:shared,...]
//
// VIDEO is the 960 x 540 footage (without it, the project's synthetic scene is
// written); --frames N takes its first N frames at every size (0: all);
// --times N makes each size's video N times over by copying its packets, for
// long footage where starting the process is a small part of a run. For
// each size and viewer, runs each in a process of its own so that its peak
// memory is its own:
// - latency: the stand-in looks MS (300) at each step, as a person would, for
//   N (20) steps; the figure is the median and the worst time from a key to
//   the last picture of the next step;
// - no look: every key answered at once, the whole video; the figure is the
//   time per step against the time to read, and only read, the frames that
//   step consumes (one frame for the line viewer, four for the corner viewer),
//   with the plan the run took (steps at once, and whether each worker's
//   loops run on its own thread or share the threads); and the processor
//   time of the run against that of the reading, and how busy the run kept
//   the processors it may use (processor seconds / wall seconds / processors);
// - peak memory of the no-look run, beside that of only reading the video;
// - export: viewer-export's whole run on the video, pictures and tables into
//   a scratch folder, against only reading the video;
// - flush: what flushing every file to the disk before its rename costs the
//   export, as a share of its time (the export run again without it);
// - tables: viewer-export --tables-only (its tables, no picture), against
//   only reading the video.
// The reading, the no-look run and the exports are run in turn --rounds (3)
// times, and each figure is the median of its rounds' ratios, so that a
// ratio compares runs made side by side. --plans runs the no-look run again
// under each plan given, forced whatever the size, against the reading: where
// one plan overtakes the other is where the pipelines' sizes cross.
// Run under `taskset -c 0,1` to hold every process to two processors.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "bench/stream_copy.h"
#include "bench/window_stand_in.h"
#include "common/memory.h"
#include "common/video_reader.h"
#include "common/work_plan.h"
#include "export/export_run.h"
#include "pelmar/pair_loop.h"
#include "sudrik/line_loop.h"
#include "tools/scene.h"
#include "viewers/corner_viewer.h"
#include "viewers/line_viewer.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int default_look_ms = 300;
constexpr int default_latency_steps = 20;
constexpr int default_rounds = 3;
constexpr int scene_frames = 120;
constexpr double frames_per_second = 25.0;

struct size_plan {
    cv::Size size;
    int frames;  // 0: every frame of the footage
};

const size_plan all_sizes[] = {{{960, 540}, 0}, {{1920, 1080}, 80}, {{3840, 2160}, 40}};

struct viewer {
    const char* name;
    int (*run)(const char*);
    int frames_per_step;
};

const viewer viewers[] = {{corner_viewer::name, run_pelmar, corner_viewer::frames_per_step},
                          {line_viewer::name, run_sudrik, line_viewer::frames_per_step}};

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Processor time of every thread of the process so far, waiting that spins
// included: what a batch of runs pays for.
double processor_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The processors this process may run on (taskset holds it to fewer).
int usable_processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return cv::getNumberOfCPUs();
    return CPU_COUNT(&set);
}

// The process's peak resident memory. Not getrusage: its figure survives
// exec and so holds the parent's peak too.
long peak_kib()
{
    long kib = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr)
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
                break;
        std::fclose(status);
    }
    return kib;
}

// --- In the child: one run, its figures on standard output as name=value.

// A plan as the command line writes it: "3:shared", "12:serial".
bool parse_plan(const std::string& text, work_plan& plan)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    plan.workers = std::atoi(text.c_str());
    const std::string loops = text.substr(colon + 1);
    plan.serial_loops = loops == "serial";
    return plan.workers >= 1 && (loops == "serial" || loops == "shared");
}

std::string plan_text(const work_plan& plan)
{
    return std::to_string(plan.workers) + (plan.serial_loops ? ":serial" : ":shared");
}

int child_run(const std::string& program, const char* video, int look_ms, int steps, const char* forced)
{
    stand_in::configure(look_ms, steps);
    work_plan plan{};
    if (forced != nullptr) {
        if (!parse_plan(forced, plan))
            return 2;
        override_work_plan(&plan);
    }
    for (const viewer& v : viewers)
        if (program == v.name) {
            // Standard output carries the figures: the viewer's own words are dropped.
            std::fflush(stdout);
            const int saved = dup(STDOUT_FILENO);
            const int null_device = open("/dev/null", O_WRONLY);
            dup2(null_device, STDOUT_FILENO);
            close(null_device);
            const auto start = clock_type::now();
            const double processor_start = processor_seconds();
            v.run(video);
            const double seconds = seconds_since(start);
            const double processor = processor_seconds() - processor_start;
            std::fflush(stdout);
            dup2(saved, STDOUT_FILENO);
            std::vector<double> latencies = stand_in::latencies_ms();
            std::sort(latencies.begin(), latencies.end());
            const double median = latencies.empty() ? 0 : latencies[latencies.size() / 2];
            const double worst = latencies.empty() ? 0 : latencies.back();
            const work_plan used = last_work_plan();
            std::printf("seconds=%.4f cpu=%.4f steps=%d median_ms=%.2f worst_ms=%.2f peak_kib=%ld workers=%d serial=%d\n",
                        seconds, processor, stand_in::waits(), median, worst, peak_kib(), used.workers,
                        used.serial_loops ? 1 : 0);
            return 0;
        }
    return 2;
}

int child_read(const char* video)
{
    keep_freed_memory();
    const auto start = clock_type::now();
    const double processor_start = processor_seconds();
    video_reader* reader = open_video(video);
    int frames = 0;
    while (read_video_frame(reader) != nullptr)
        ++frames;
    close_video(reader);
    std::printf("seconds=%.4f cpu=%.4f frames=%d peak_kib=%ld\n", seconds_since(start),
                processor_seconds() - processor_start, frames, peak_kib());
    return 0;
}

// mode: durable (as viewer-export writes), unflushed (no flush before each
// rename) or tables (--tables-only), each with "+measures" after it for
// --measures.
int child_export(const char* program, const char* video, const char* folder, std::string mode)
{
    constexpr const char* measured = "+measures";
    export_options options;
    const size_t suffix = mode.find(measured);
    options.measures = suffix != std::string::npos;
    if (options.measures)
        mode.erase(suffix);
    options.viewer = program;
    options.video = video;
    options.folder = folder;
    options.durable = mode != "unflushed";
    options.pictures = mode != "tables";
    const auto start = clock_type::now();
    const int status = run_export(options);
    std::printf("seconds=%.4f status=%d peak_kib=%ld\n", seconds_since(start), status, peak_kib());
    return 0;
}

// --- In the parent.

std::map<std::string, double> run_child(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    static std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    argv.push_back(self.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    std::string output;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(n));
    close(pipe_ends[0]);
    std::map<std::string, double> figures;
    if (spawned != 0)
        return figures;
    int status = 0;
    waitpid(pid, &status, 0);
    size_t at = 0;
    while (at < output.size()) {
        const size_t end = output.find_first_of(" \n", at);
        const std::string item = output.substr(at, end - at);
        const size_t eq = item.find('=');
        if (eq != std::string::npos)
            figures[item.substr(0, eq)] = std::atof(item.c_str() + eq + 1);
        at = end == std::string::npos ? output.size() : end + 1;
    }
    return figures;
}

// Writes frames with H.264 where FFmpeg has an encoder for it, as a camera
// would, else with MPEG-4 part 2.
cv::VideoWriter open_writer(const std::string& path, cv::Size size)
{
    for (int fourcc : {cv::VideoWriter::fourcc('a', 'v', 'c', '1'), cv::VideoWriter::fourcc('m', 'p', '4', 'v')}) {
        cv::VideoWriter writer(path, cv::CAP_FFMPEG, fourcc, frames_per_second, size);
        if (writer.isOpened())
            return writer;
    }
    return {};
}

bool write_scaled(const std::string& source, const std::string& target, cv::Size size, int frames)
{
    cv::VideoCapture in(source, cv::CAP_FFMPEG);
    cv::VideoWriter out = open_writer(target, size);
    if (!in.isOpened() || !out.isOpened())
        return false;
    cv::Mat frame, scaled;
    for (int i = 0; (frames == 0 || i < frames) && in.read(frame); ++i) {
        cv::resize(frame, scaled, size, 0, 0, cv::INTER_LINEAR);
        out.write(scaled);
    }
    return true;
}

bool write_scene(const std::string& target, cv::Size size)
{
    cv::VideoWriter out = open_writer(target, size);
    if (!out.isOpened())
        return false;
    for (int i = 0; i < scene_frames; ++i)
        out.write(scene_frame(size.width, size.height, i));
    return true;
}

std::string size_name(cv::Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

struct options {
    std::string video;
    int look_ms = default_look_ms;
    int latency_steps = default_latency_steps;
    int rounds = default_rounds;
    int frames = -1;  // -1: each size's own; 0: all of the footage
    int times = 1;    // passes of each size's video, copied one after another
    std::vector<std::string> sizes;
    std::vector<std::string> plans;
};

std::vector<std::string> split_list(const std::string& value)
{
    std::vector<std::string> items;
    for (size_t at = 0; at <= value.size();) {
        const size_t comma = std::min(value.find(',', at), value.size());
        items.push_back(value.substr(at, comma - at));
        at = comma + 1;
    }
    return items;
}

bool parse(int argc, char** argv, options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool valued = a == "--look" || a == "--latency-steps" || a == "--sizes" || a == "--rounds"
                            || a == "--frames" || a == "--times" || a == "--plans";
        if (valued && i + 1 < argc) {
            const std::string value = argv[++i];
            if (a == "--look")
                o.look_ms = std::atoi(value.c_str());
            else if (a == "--latency-steps")
                o.latency_steps = std::atoi(value.c_str());
            else if (a == "--rounds")
                o.rounds = std::max(1, std::atoi(value.c_str()));
            else if (a == "--frames")
                o.frames = std::max(0, std::atoi(value.c_str()));
            else if (a == "--times")
                o.times = std::max(1, std::atoi(value.c_str()));
            else if (a == "--sizes")
                o.sizes = split_list(value);
            else
                o.plans = split_list(value);
        } else if (a.rfind("--", 0) == 0 || !o.video.empty()) {
            return false;
        } else {
            o.video = a;
        }
    }
    work_plan plan{};
    for (const std::string& text : o.plans)
        if (!parse_plan(text, plan))
            return false;
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "--child-run") == 0)
        return child_run(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), argc == 7 ? argv[6] : nullptr);
    if (argc == 3 && std::strcmp(argv[1], "--child-read") == 0)
        return child_read(argv[2]);
    if (argc == 6 && std::strcmp(argv[1], "--child-export") == 0)
        return child_export(argv[2], argv[3], argv[4], argv[5]);
    // The long clips of --times, for the scripts that pair child runs.
    if (argc == 5 && std::strcmp(argv[1], "--child-copy") == 0) {
        const std::string error = copy_stream_times(argv[2], argv[3], std::atoi(argv[4]));
        if (!error.empty())
            std::fprintf(stderr, "viewer_bench: %s\n", error.c_str());
        return error.empty() ? 0 : 1;
    }

    options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: %s [VIDEO] [--look MS] [--latency-steps N] [--sizes WxH,...] [--rounds N] [--frames N]"
                     " [--times N] [--plans W:serial|W:shared,...]\n",
                     argv[0]);
        return 2;
    }
    const std::filesystem::path scratch = std::filesystem::temp_directory_path() / ("viewer_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    std::string base = o.video;
    if (base.empty()) {
        base = (scratch / "scene_960x540.mp4").string();
        if (!write_scene(base, {960, 540})) {
            std::fprintf(stderr, "viewer_bench: cannot write %s\n", base.c_str());
            return 1;
        }
    }
    const int processors = usable_processors();
    std::printf("footage: %s, %d times over; look %d ms for %d steps; %d processors; medians of %d rounds\n",
                o.video.empty() ? "synthetic scene" : base.c_str(), o.times, o.look_ms, o.latency_steps, processors,
                o.rounds);
    std::printf("%-7s %-10s %6s %-10s %8s %8s %8s %9s %7s %7s %5s %8s %8s %8s %6s %8s\n", "viewer", "size", "frames",
                "plan", "lat med", "lat max", "ms/step", "read/step", "run/read", "cpu/read", "busy", "peak MiB",
                "read MiB", "exp/read", "flush", "tab/read");
    int status = 0;
    for (const size_plan& size : all_sizes) {
        const std::string name = size_name(size.size);
        if (!o.sizes.empty() && std::find(o.sizes.begin(), o.sizes.end(), name) == o.sizes.end())
            continue;
        const int frames = o.frames >= 0 ? o.frames : size.frames;
        std::string video = base;
        if (frames != 0 || size.size != cv::Size(960, 540)) {
            video = (scratch / (name + ".mp4")).string();
            if (!write_scaled(base, video, size.size, frames)) {
                std::fprintf(stderr, "viewer_bench: cannot write %s\n", video.c_str());
                status = 1;
                continue;
            }
        }
        if (o.times > 1) {
            const std::string once = video;
            video = (scratch / (name + "_x" + std::to_string(o.times) + ".mp4")).string();
            if (const std::string error = copy_stream_times(once, video, o.times); !error.empty()) {
                std::fprintf(stderr, "viewer_bench: %s\n", error.c_str());
                status = 1;
                continue;
            }
        }
        for (const viewer& v : viewers) {
            const auto latency = run_child({"--child-run", v.name, video, std::to_string(o.look_ms),
                                            std::to_string(o.latency_steps)});
            // Each round reads the video, then runs the viewer and the two
            // exports on it: every ratio is of runs side by side in time.
            std::vector<double> step_ms, read_ms, ratio, cpu_ratio, busy, export_ratio, flush_share, tables_ratio;
            std::map<std::string, double> whole, read;
            bool failed = latency.empty();
            for (int r = 0; r < o.rounds && !failed; ++r) {
                read = run_child({"--child-read", video});
                whole = run_child({"--child-run", v.name, video, "0", "-1"});
                const std::string exported = (scratch / ("export_" + std::string(v.name) + "_" + name)).string();
                const auto exporting = run_child({"--child-export", v.name, video, exported, "durable"});
                std::filesystem::remove_all(exported);
                const auto unflushed = run_child({"--child-export", v.name, video, exported, "unflushed"});
                std::filesystem::remove_all(exported);
                const auto tables = run_child({"--child-export", v.name, video, exported, "tables"});
                std::filesystem::remove_all(exported);
                failed = read.empty() || whole.empty() || whole.at("steps") < 1 || exporting.empty()
                         || exporting.at("status") != 0 || unflushed.empty() || unflushed.at("status") != 0
                         || tables.empty() || tables.at("status") != 0;
                if (failed)
                    break;
                step_ms.push_back(1000 * whole.at("seconds") / whole.at("steps"));
                read_ms.push_back(1000 * read.at("seconds") / read.at("frames") * v.frames_per_step);
                ratio.push_back(step_ms.back() / read_ms.back());
                // Per step against per frame read, as the run's ratio.
                cpu_ratio.push_back(whole.at("cpu") / whole.at("steps")
                                    / (read.at("cpu") / read.at("frames") * v.frames_per_step));
                busy.push_back(whole.at("cpu") / whole.at("seconds") / processors);
                export_ratio.push_back(exporting.at("seconds") / read.at("seconds"));
                flush_share.push_back(1 - unflushed.at("seconds") / exporting.at("seconds"));
                tables_ratio.push_back(tables.at("seconds") / read.at("seconds"));
            }
            if (failed) {
                std::fprintf(stderr, "viewer_bench: a run of %s on %s failed\n", v.name, video.c_str());
                status = 1;
                continue;
            }
            const std::string used = plan_text({static_cast<int>(whole.at("workers")), whole.at("serial") != 0});
            std::printf("%-7s %-10s %6.0f %-10s %8.1f %8.1f %8.1f %9.1f %7.2f %8.2f %4.0f%% %8.0f %8.0f %7.2fx %5.0f%% %7.2fx\n",
                        v.name, name.c_str(), read.at("frames"), used.c_str(), latency.at("median_ms"),
                        latency.at("worst_ms"), median(step_ms), median(read_ms), median(ratio), median(cpu_ratio),
                        100 * median(busy), whole.at("peak_kib") / 1024, read.at("peak_kib") / 1024,
                        median(export_ratio), 100 * median(flush_share), median(tables_ratio));
            std::fflush(stdout);
            // The same run under each plan asked for, against the reading.
            for (const std::string& forced : o.plans) {
                std::vector<double> forced_ms, forced_ratio;
                double peak = 0;
                for (int r = 0; r < o.rounds; ++r) {
                    read = run_child({"--child-read", video});
                    const auto run = run_child({"--child-run", v.name, video, "0", "-1", forced});
                    if (read.empty() || run.empty() || run.at("steps") < 1) {
                        std::fprintf(stderr, "viewer_bench: %s on %s under %s failed\n", v.name, video.c_str(),
                                     forced.c_str());
                        status = 1;
                        break;
                    }
                    forced_ms.push_back(1000 * run.at("seconds") / run.at("steps"));
                    forced_ratio.push_back(forced_ms.back()
                                           / (1000 * read.at("seconds") / read.at("frames") * v.frames_per_step));
                    peak = std::max(peak, run.at("peak_kib") / 1024);
                }
                if (forced_ms.empty())
                    continue;
                std::printf("%-7s %-10s %6s %-10s %8s %8s %8.1f %9s %7.2f %8.0f\n", "", "", "", forced.c_str(), "", "",
                            median(forced_ms), "", median(forced_ratio), peak);
                std::fflush(stdout);
            }
        }
    }
    std::filesystem::remove_all(scratch);
    return status;
}
