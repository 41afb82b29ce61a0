#include "steps/viewer_video.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/frame_seeker.h"
#include "common/memory.h"
#include "common/parallel.h"
#include "common/video_reader.h"
#include "pelmar/pair_counts.h"
#include "pelmar/pair_work.h"
#include "sudrik/frame_work.h"

namespace {

// Working buffers handed from step to step, so a step at 1080p allocates
// nothing; one per step worked at once.
template <class space>
class space_pool {
public:
    std::unique_ptr<space> take()
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (free_.empty())
            return std::make_unique<space>();
        std::unique_ptr<space> s = std::move(free_.back());
        free_.pop_back();
        return s;
    }
    void give_back(std::unique_ptr<space> s)
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        free_.push_back(std::move(s));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<space>> free_;
};

// Taken from a pool for one step, and given back at its end.
template <class space>
struct pooled {
    space_pool<space>& pool;
    std::unique_ptr<space> held = pool.take();
    ~pooled() { pool.give_back(std::move(held)); }
    space& operator*() { return *held; }
};

// The video's decoded frames kept: a corner step asked again with other
// detection settings works the sizing frame, the pair before it (for its
// counts) and its own pair, five frames, which at 3840 x 2160 (25 MB each)
// are past the seeker's usual bound; room for six of them.
constexpr size_t video_cached_bytes = size_t(160) << 20;
// Indexes of carried counts kept, the latest used first: a few numbers a
// pair each, but one for every detection setting a slider passes over.
constexpr size_t kept_count_indexes = 16;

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
    space_pool<frame_space> frame_spaces;
    space_pool<pair_space> pair_spaces;
    space_pool<owned_image> count_grays;  // the first frame's gray image, where a pair is only counted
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

namespace {

cv::Mat frame_at(viewer_video* v, long n) { return v->seeker != nullptr ? seek_frame(v->seeker, n) : cv::Mat(); }

// Where a whole run ends at frame n, which the video cannot give: the frames
// it reads by then, those before n or as many as the video has.
long frames_read_to(viewer_video* v, long n) { return std::min(n, viewer_video_frames(v)); }

run_end cannot_read(const viewer_video* v) { return {video_problem::cannot_read, {}, {}, video_not_a_file(v->reader)}; }

// One of the pair's frames, as the pipeline takes it: null where the whole
// run ends there (the video's end, or a frame of another size than the
// sizing frame), end and frames_read then saying how.
bool pair_frame(viewer_video* v, long n, CvSize size, cv::Mat& frame, run_end& end, long& frames_read)
{
    frame = frame_at(v, n);
    if (frame.empty()) {
        frames_read = frames_read_to(v, n);
        return false;
    }
    frames_read = n + 1;
    if (size_of(frame).width != size.width || size_of(frame).height != size.height) {
        end = {video_problem::frame_size_changes, size, size_of(frame)};
        return false;
    }
    return true;
}

// The frames of pair step for the video's counts, from its seeker: where the
// whole run ends there, how, as the pipeline's step there says it.
bool counted_pair_frames(viewer_video* v, long step, cv::Mat& frame1, cv::Mat& frame2, pair_run_end& ended)
{
    ended = {};
    const cv::Mat sizing = frame_at(v, 0);
    if (sizing.empty()) {
        ended.end = cannot_read(v);
        return false;
    }
    const long first = pair_first_frame(step);
    if (!pair_frame(v, first, size_of(sizing), frame1, ended.end, ended.frames_read))
        return false;
    ended.outcome = pair_outcome::no_second_frame;
    return pair_frame(v, first + 1, size_of(sizing), frame2, ended.end, ended.frames_read);
}

}  // namespace

bool sudrik_step_at(viewer_video* v, long step, const frame_settings& settings, bool keep_votes, frame_step& out)
{
    if (const std::string problem = frame_settings_problem(settings); !problem.empty())
        throw std::invalid_argument(problem);
    check_step(step);
    out.end = {};
    out.shown = false;
    const long n = step - 1;
    const cv::Mat frame = frame_at(v, n);
    if (frame.empty()) {
        out.frames_read = frames_read_to(v, n);
        if (out.frames_read == 0)
            out.end = cannot_read(v);
        return false;
    }
    pooled<frame_space> space{v->frame_spaces};
    if ((*space).table == nullptr)
        (*space).own();
    out.frame_index = n;
    out.frames_read = n + 1;
    return work_frame_pixels(frame, settings, keep_votes, out, *space, nullptr, never_stopping);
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
    // Counted from the frames the steps read, already open and in cache, in
    // the buffers the steps use.
    const pair_settings detection = settings;
    const auto found = [v, detection](long step, std::pair<int, int>& corners, pair_run_end& ended) {
        cv::Mat frame1, frame2;
        if (!counted_pair_frames(v, step, frame1, frame2, ended))
            return false;
        pooled<owned_image> gray1{v->count_grays};
        pooled<pair_space> space{v->pair_spaces};
        corners = count_pair_corners(frame1, frame2, detection, *gray1, *space);
        return true;
    };
    v->counts.insert(v->counts.begin(), std::make_shared<pair_count_index>(v->path, settings, found));
    if (v->counts.size() > kept_count_indexes)
        v->counts.pop_back();  // still whole for whoever holds it
    return v->counts.front();
}

bool pelmar_step_at(viewer_video* v, long step, const pair_settings& settings, pair_step& out)
{
    if (const std::string problem = pair_settings_problem(settings); !problem.empty())
        throw std::invalid_argument(problem);
    check_step(step);
    out.end = {};
    out.outcome = pair_outcome::no_frame;
    // The first frame only gives the size of every working image.
    const cv::Mat sizing = frame_at(v, 0);
    if (sizing.empty()) {
        out.end = cannot_read(v);
        out.frames_read = 0;
        return false;
    }
    const CvSize size = size_of(sizing);
    std::pair<int, int> carried{0, 0};
    if (settings.carry_bound) {
        pair_run_end ended;
        if (!viewer_video_counts(v, settings)->carried_into(step, carried, &ended)) {
            out.outcome = ended.outcome;
            out.end = ended.end;
            out.frames_read = ended.frames_read;
            return false;
        }
    }
    const long first = pair_first_frame(step);
    cv::Mat frame1, frame2;
    if (!pair_frame(v, first, size, frame1, out.end, out.frames_read)) {
        // Past the video's end: as the whole run ends.
        if (out.end.problem == video_problem::none)
            out.outcome = pair_run_end_outcome(out.frames_read);
        return false;
    }
    out.first_frame = first;
    out.outcome = pair_outcome::no_second_frame;
    if (!pair_frame(v, first + 1, size, frame2, out.end, out.frames_read))
        return false;
    out.outcome = pair_outcome::shown;
    const auto counts = [&](int found1, int found2) -> std::pair<int, int> {
        if (!settings.carry_bound)
            return {found1, found2};
        return {carried_pair_count(carried.first, found1), carried_pair_count(carried.second, found2)};
    };
    pooled<pair_space> space{v->pair_spaces};
    return work_pair_frames(frame1, frame2, size, settings, out, *space, {nullptr, never_stopping, counts});
}

void close_viewer_video(viewer_video* v)
{
    close_video(v->reader);
    delete v;
}
