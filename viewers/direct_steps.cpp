#include "viewers/direct_steps.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/frame_seeker.h"
#include "common/frame_source.h"
#include "common/memory.h"
#include "common/parallel.h"
#include "common/space_pool.h"
#include "common/video_reader.h"
#include "pelmar/pair_claim.h"
#include "pelmar/pair_counts.h"
#include "pelmar/pair_work.h"
#include "sudrik/line_claim.h"
#include "sudrik/line_work.h"

namespace {

// The bytes of decoded frames the video's seeker keeps. A corner step asked
// again with other detection settings works five frames (the sizing frame, the
// pair before it, for its counts, and its own pair); at 3840 x 2160, 25 MB a
// frame, they are past the seeker's usual bound. This is room for six of them.
constexpr size_t video_cached_bytes = size_t(160) << 20;
// How many indexes of carried counts the video keeps, the latest used first.
// Each holds only a few numbers a pair, but a slider makes one for every
// detection setting it passes over.
constexpr size_t kept_count_indexes = 16;
// When pairs are counted side by side, each worker holds about this many
// frames' bytes (its decoder's pictures, its last frame, gray images and the
// detector's buffers), and all the workers together at most
// side_by_side_bytes: at 3840 x 2160 that allows a few workers, at 1080p one a
// thread.
constexpr size_t worker_frames_held = 8;
constexpr size_t side_by_side_bytes = size_t(1) << 30;

// How many frames' corner measures are kept: a corner step's pair and the pair
// before it, in which a step asked again with another quality level, minimum
// distance or bound detects again.
constexpr size_t kept_measures = 4;

// The corner measures of the last frames detected in, looked up by frame and
// by the settings' measure. Only measures already measured are kept, and they
// are only read from then on, so a measure handed out is safe on any thread.
class measure_cache {
public:
    // The measure of `frame` under the settings `s`: the one kept, or a new,
    // empty one to measure into and then keep().
    std::shared_ptr<corner_measure> find(long frame, const pair_settings& s)
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        for (const entry& e : kept_)
            if (e.frame == frame && same_corner_measure(e.settings, s))
                return e.measure;
        return std::make_shared<corner_measure>();
    }
    void keep(long frame, const pair_settings& s, std::shared_ptr<corner_measure> m)
    {
        if (!m->measured)
            return;  // its detection failed or never ran
        const std::lock_guard<std::mutex> hold(mutex_);
        for (const entry& e : kept_)
            if (e.frame == frame && same_corner_measure(e.settings, s))
                return;  // already kept: this one, or one measured alike beside it
        kept_.insert(kept_.begin(), entry{frame, s, std::move(m)});
        if (kept_.size() > kept_measures)
            kept_.pop_back();
    }

private:
    struct entry {
        long frame;
        pair_settings settings;
        std::shared_ptr<corner_measure> measure;
    };
    std::mutex mutex_;
    std::vector<entry> kept_;  // the latest first
};

// Lends a pair's two measures from the cache to a pair_space for one
// detection, and keeps them in the cache once the detection is done.
class measured_pair {
public:
    measured_pair(measure_cache& cache, long first_frame, const pair_settings& s, pair_space& space)
        : cache_(cache), first_(first_frame), settings_(s), space_(space)
    {
        for (int f = 0; f < 2; ++f) {
            measures_[f] = cache_.find(first_ + f, settings_);
            space_.measures[f] = measures_[f].get();
        }
    }
    ~measured_pair()
    {
        for (int f = 0; f < 2; ++f) {
            space_.measures[f] = nullptr;  // the space goes back to its pool
            cache_.keep(first_ + f, settings_, std::move(measures_[f]));
        }
    }
    measured_pair(const measured_pair&) = delete;
    measured_pair& operator=(const measured_pair&) = delete;

private:
    measure_cache& cache_;
    long first_;
    pair_settings settings_;
    pair_space& space_;
    std::shared_ptr<corner_measure> measures_[2];
};

bool never_stopping() { return false; }

CvSize size_of(const cv::Mat& m) { return cvSize(m.cols, m.rows); }

void check_step(long step)
{
    if (step < 1)
        throw std::invalid_argument("the first step is 1");
}

}  // namespace

struct viewer_video {
    std::string path;
    video_reader* reader = nullptr;  // for its seeker and what the path named
    frame_seeker* seeker = nullptr;  // null where the video cannot be read
    std::mutex counts_lock;
    std::vector<std::shared_ptr<pair_count_index>> counts;  // the latest used first
    space_pool<line_space> line_spaces;
    space_pool<line_step> line_steps;  // the steps before those asked for, for their lines
    space_pool<pair_space> pair_spaces;
    space_pool<owned_image> count_grays;  // the first frame's gray image, where a pair is only counted
    measure_cache measures;
};

viewer_video* open_viewer_video(const char* path)
{
    keep_freed_memory();
    take_over_opencv_loops();
    auto* v = new viewer_video;
    v->path = path;
    v->reader = open_video_at(path, 0);
    v->seeker = video_seeker(v->reader);
    if (v->seeker != nullptr)
        set_seeker_cache(v->seeker, video_cached_bytes);
    return v;
}

const std::string& viewer_video_path(const viewer_video* v) { return v->path; }

long viewer_video_frames(viewer_video* v) { return v->seeker != nullptr ? frame_count(v->seeker) : 0; }

long viewer_video_known_frames(viewer_video* v, std::string& why)
{
    if (v->seeker == nullptr)
        return 0;
    return known_frame_count(v->seeker, why);
}

namespace {

cv::Mat frame_at(viewer_video* v, long n) { return v->seeker != nullptr ? seek_frame(v->seeker, n) : cv::Mat(); }

// The video's frames from seeker `s` (the video's own, or a copy of it), as
// the claims take them.
seeker_frames frames_from(viewer_video* v, frame_seeker* s) { return seeker_frames(s, v->seeker, v->reader); }

// Takes the frames of pair `step` for the video's counts from the video's own
// seeker, the sizing frame first. False where the whole run ends there;
// `ended` then says how, as the pipeline's step there says it.
bool counted_pair_frames(viewer_video* v, long step, cv::Mat (&frames)[2], pair_run_end& ended)
{
    seeker_frames source = frames_from(v, v->seeker);
    CvSize size{};
    return take_sizing_frame(source, size, ended) && take_pair(source, step, size, frames, ended);
}

// A worker counting pairs side by side with others: a copy of the video's
// seeker, reading its range in order, and buffers of its own.
struct count_worker {
    frame_seeker* seeker;
    owned_image gray1;
    pair_space space;
    explicit count_worker(frame_seeker* s) : seeker(s) {}
    ~count_worker() { close_frame_seeker(seeker); }
    count_worker(const count_worker&) = delete;
    count_worker& operator=(const count_worker&) = delete;
};

// The number of different decode starts among the `pairs` pairs from pair
// `first`: how many workers can each begin at a key frame of its own, decoding
// no other worker's frames.
long pair_decode_starts(viewer_video* v, long first, long pairs)
{
    long starts = 0;
    long last_start = -1;
    for (long step = first; step < first + pairs; ++step) {
        const long start = decode_start(v->seeker, pair_first_frame(step));
        if (start < 0)
            break;  // past the video's end
        starts += start != last_start;
        last_start = start;
    }
    return starts;
}

// Makes the sources that count the `pairs` pairs from pair `first` side by
// side, one source a worker: as many workers as the threads, the pairs, the
// pairs' decode starts and the memory allow. Returns none where the frames
// cannot be reached from their key frames (each copy of the seeker would then
// decode from the video's start every time it starts); where fewer than two
// workers are allowed, as where the pairs share one decode start (the
// pipeline, which decodes while it detects, is then faster than one worker);
// where the video gives no first frame; or where a copy cannot be opened.
std::vector<pair_found_source> count_workers(viewer_video* v, const pair_settings& detection, long first, long pairs)
{
    if (v->seeker == nullptr || !seeker_work_done(v->seeker).timestamps_trusted)
        return {};
    const cv::Mat sizing = frame_at(v, 0);
    if (sizing.empty())
        return {};
    const CvSize size = size_of(sizing);
    const int threads = std::max(1, cv::getNumThreads());
    const size_t held = std::max<size_t>(1, sizing.total() * sizing.elemSize() * worker_frames_held);
    const long workers = std::min({static_cast<long>(threads), pairs, pair_decode_starts(v, first, pairs),
                                   static_cast<long>(side_by_side_bytes / held)});
    if (workers < 2)
        return {};
    // The copies are opened side by side: each opening probes the file's
    // streams, which is a sizeable part of counting a few pairs.
    std::vector<frame_seeker*> copies(static_cast<size_t>(workers));
    const int decoder_threads = std::max(1, threads / static_cast<int>(workers));
    parallel_loop(cv::Range(0, static_cast<int>(workers)), [&](const cv::Range& part) {
        for (int w = part.start; w < part.end; ++w)
            copies[static_cast<size_t>(w)] = copy_frame_seeker(v->seeker, decoder_threads);
    }, smallest_parallel_work);
    std::vector<std::shared_ptr<count_worker>> opened;
    for (frame_seeker* copy : copies)
        if (copy != nullptr)
            opened.push_back(std::make_shared<count_worker>(copy));
    if (opened.size() < copies.size())
        return {};
    std::vector<pair_found_source> sources;
    for (const std::shared_ptr<count_worker>& worker : opened) {
        sources.push_back([v, worker, size, detection](long step, std::pair<int, int>& corners, pair_run_end& ended) {
            seeker_frames source = frames_from(v, worker->seeker);
            cv::Mat frames[2];
            if (!take_pair(source, step, size, frames, ended))
                return false;
            corners = count_pair_corners(frames[0], frames[1], detection, worker->gray1, worker->space);
            return true;
        });
    }
    return sources;
}

}  // namespace

bool sudrik_step_at(viewer_video* v, long step, const line_settings& settings, bool keep_votes, line_step& out,
                    bool with_measures)
{
    if (const std::string problem = line_settings_problem(settings); !problem.empty())
        throw std::invalid_argument(problem);
    check_step(step);
    seeker_frames source = frames_from(v, v->seeker);
    // The frame before first, so that the seeker decodes on from it to this
    // step's rather than from the key frame again.
    const cv::Mat before = with_measures && step > 1 ? frame_at(v, step - 2) : cv::Mat();
    cv::Mat frame;
    if (!take_line_frame(source, step - 1, frame, out))
        return false;
    pooled<line_space> space{v->line_spaces};
    line_keeping keeping;
    keeping.votes = keep_votes;
    keeping.measures = with_measures;
    if (!work_line_frame(frame, settings, keeping, out, *space, nullptr, never_stopping))
        return false;
    if (!with_measures || before.empty())
        return true;  // the first step has no step before
    pooled<line_step> earlier{v->line_steps};
    line_keeping lines_only;
    lines_only.painted = false;
    work_line_frame(before, settings, lines_only, *earlier, *space, nullptr, never_stopping);
    measure_stable_lines(out.peaks, &(*earlier).peaks, out.quality, (*space).quality);
    return true;
}

std::shared_ptr<pair_count_index> viewer_video_counts(viewer_video* v, const pair_settings& settings)
{
    const std::lock_guard<std::mutex> hold(v->counts_lock);
    const auto kept = std::find_if(v->counts.begin(), v->counts.end(), [&](const auto& index) {
        return pair_count_index::same_detection(index->settings(), settings);
    });
    if (kept != v->counts.end()) {
        std::rotate(v->counts.begin(), kept, kept + 1);
        return v->counts.front();
    }
    // The index's own counts (a pair or two at a time) come from the frames
    // the steps read, already open and in the seeker's cache, in the buffers
    // the steps use.
    const pair_settings detection = settings;
    const auto found = [v, detection](long step, std::pair<int, int>& corners, pair_run_end& ended) {
        cv::Mat frames[2];
        if (!counted_pair_frames(v, step, frames, ended))
            return false;
        pooled<owned_image> gray1{v->count_grays};
        pooled<pair_space> space{v->pair_spaces};
        const measured_pair measured(v->measures, pair_first_frame(step), detection, *space);
        corners = count_pair_corners(frames[0], frames[1], detection, *gray1, *space);
        return true;
    };
    const auto workers = [v, detection](long first, long pairs) { return count_workers(v, detection, first, pairs); };
    v->counts.insert(v->counts.begin(), std::make_shared<pair_count_index>(v->path, settings, found, workers));
    if (v->counts.size() > kept_count_indexes)
        v->counts.pop_back();  // still whole for whoever holds it
    return v->counts.front();
}

bool pelmar_step_at(viewer_video* v, long step, const pair_settings& settings, pair_step& out, bool with_measures)
{
    if (const std::string problem = pair_settings_problem(settings); !problem.empty())
        throw std::invalid_argument(problem);
    check_step(step);
    // A step past the last one the video's frames hold ends as the first such
    // step does, as every step past the end of a whole run does. It is worked
    // as that first step, so that nothing (the counts carried into it) is
    // sized by the step asked for rather than by the video.
    const long worked = std::min(step, pair_steps_in(viewer_video_frames(v)) + 1);
    seeker_frames source = frames_from(v, v->seeker);
    pair_run_end taken;
    CvSize size{};
    std::pair<int, int> carried{0, 0};
    cv::Mat frames[2];
    const bool claimed =
        take_sizing_frame(source, size, taken)
        && (!settings.carry_bound || viewer_video_counts(v, settings)->carried_into(worked, carried, &taken))
        && take_pair(source, worked, size, frames, taken);
    note_taken(out, taken);
    if (!claimed)
        return false;
    out.first_frame = pair_first_frame(step);
    const auto counts = [&](int found1, int found2) -> std::pair<int, int> {
        if (!settings.carry_bound)
            return {found1, found2};
        return {carried_pair_count(carried.first, found1), carried_pair_count(carried.second, found2)};
    };
    pooled<pair_space> space{v->pair_spaces};
    const measured_pair measured(v->measures, out.first_frame, settings, *space);
    pair_keeping keeping;
    keeping.measures = with_measures;
    return work_pair_frames(frames[0], frames[1], size, settings, out, *space, {nullptr, never_stopping, counts},
                            keeping);
}

void close_viewer_video(viewer_video* v)
{
    close_video(v->reader);
    delete v;
}
