#pragma once

// What every pipeline's run is made of around the work that is its viewer's
// own: the video (common/video_source.h), its frames decoded ahead on a
// thread of their own (common/frame_reader.h), the steps in flight
// (common/steps_in_flight.h) and the plan that spreads them over the
// processors (common/work_plan.h), chosen by the first frame's size when the
// first step is asked for. A viewer gives its claim (a step's frames, taken
// in order from next_frame()), its work (a claimed step, worked whole on one
// worker with that worker's own state) and its sizes; the shell runs them.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "common/frame_reader.h"
#include "common/frame_source.h"
#include "common/steps_in_flight.h"
#include "common/video_source.h"
#include "common/work_plan.h"

// A viewer's sizes for its run.
struct shell_sizes {
    work_sizes plans;          // where its plans cross
    int frames_worked;         // frames a step works; the plans compare the first frame's pixels times this
    size_t read_ahead_frames;  // frames decoded and waiting, at most (two always)
    size_t read_ahead_bytes;
    // What a step in flight holds, in bytes for each of the plans' pixels:
    // its images and its worker's buffers, for a memory bound on the steps.
    double bytes_per_pixel;
    // And what it holds besides, whatever the frame's size.
    double bytes_per_step = 0;
};

// Work is a step in flight, with the step the caller is given as its member
// step; Worker is what each worker keeps for the run.
template <class Work, class Worker>
class pipeline_shell {
public:
    using step_type = decltype(Work::step);
    // claim(work) readies work for the next step, in order, or, returning
    // false, says the run ends there (work.step then says how).
    using claim_function = std::function<bool(Work& work)>;
    // work(work, worker) works a claimed step on worker's thread.
    using work_function = std::function<void(Work& work, Worker& worker)>;
    // ready(worker, index) readies each worker once the plan has made them,
    // before any step is worked.
    using ready_function = std::function<void(Worker& worker, size_t index)>;

    // Opens the video at video_path, read from first_frame (read_in_order:
    // from the start, through the capture); wanted(index) says which of its
    // frames the steps take as pixels, the others being only passed over.
    // Nothing is worked until the first next().
    pipeline_shell(const char* video_path, long first_frame, std::function<bool(long index)> wanted,
                   const shell_sizes& sizes, claim_function claim, work_function work, ready_function ready = nullptr)
        : sizes_(sizes), ready_(std::move(ready))
    {
        video_ = open_video_source(video_path, first_frame);
        flight_ = std::make_unique<steps_in_flight<Work>>(
            [claim = std::move(claim)](Work& w, int) { return claim(w); },
            [this, work = std::move(work)](Work& w, int worker) {
                plan_this_workers_loops(plan_);
                work(w, workers_[static_cast<size_t>(worker)]);
            });
        reader_ = std::make_unique<frame_reader>(video_.reader, std::move(wanted), sizes.read_ahead_frames,
                                                 sizes.read_ahead_bytes);
    }

    // Closes the video and ends the run's threads, giving up the steps under
    // way: the threads first, given up where they are, then what they read.
    ~pipeline_shell()
    {
        flight_->end();
        flight_.reset();
        if (first_ != nullptr)
            reader_->give_back(*first_);
        reader_.reset();
        close_video_source(video_);
    }

    pipeline_shell(const pipeline_shell&) = delete;
    pipeline_shell& operator=(const pipeline_shell&) = delete;

    // Gives the next worked step in `step`, starting the run's threads on the
    // first call. The two are swapped: the caller gets the worked images, and
    // the images it passed in are worked into again. False once stopped
    // (`step` is then left as it was).
    bool next(step_type& step)
    {
        if (!started_) {
            start_flight();
            started_ = true;
        }
        Work* w = flight_->next();
        if (w == nullptr)
            return false;  // stopped: the run is being closed
        std::swap(step, w->step);
        flight_->release();
        return true;
    }

    // For claims: the next frame of the video in order, lent until given
    // back (the first, looked at to size the work, is the first given).
    const frame_reader::frame& next_frame()
    {
        const frame_reader::frame& f = first_ != nullptr ? *first_ : reader_->next();
        first_ = nullptr;
        return f;
    }
    void give_back(const frame_reader::frame& f) { reader_->give_back(f); }

    // The same frames as a frame source (common/frame_source.h), for a claim
    // that takes them by position. Frame n is simply the next frame the reader
    // gives: the reader's rule on which frames are wanted lets through just
    // the frames the claims ask for, in order.
    class in_order_frames {
    public:
        using frame = const frame_reader::frame*;

        explicit in_order_frames(pipeline_shell& shell) : shell_(shell) {}
        bool take(long, frame& f, long& frames_read)
        {
            const frame_reader::frame& next = shell_.next_frame();
            frames_read = next.end ? next.index : next.index + 1;
            f = next.end ? nullptr : &next;
            return f != nullptr;
        }
        void give_back(frame& f)
        {
            shell_.give_back(*f);
            f = nullptr;
        }
        static const cv::Mat& pixels(const frame& f) { return f->pixels; }
        run_end cannot_read() const { return unreadable(shell_.video().reader); }

    private:
        pipeline_shell& shell_;
    };
    in_order_frames in_order() { return in_order_frames(*this); }
    // For work, before giving a frame back: see frame_reader::trade_pixels.
    bool trade_pixels(const frame_reader::frame& f, owned_image& image) { return reader_->trade_pixels(f, image); }

    // For work: whether the run is being closed, so that the step under way
    // stops between its stages.
    bool stopping() const { return flight_->stopping(); }

    // From any thread: the steps under way are given up where they stand, and
    // next() returns false from now on, at once.
    void stop() { flight_->stop(); }

    // Called before the first next(): the steps in flight may hold at most
    // `bytes` (0: no bound), less `beside_bytes_per_pixel` for each pixel of a
    // frame, which is held beside them (by the export's video encoders). At
    // least one step is worked, however large. Fewer steps at once change no
    // result, only how fast they come.
    void limit_memory(size_t bytes, double beside_bytes_per_pixel = 0)
    {
        memory_limit_ = bytes;
        beside_bytes_per_pixel_ = beside_bytes_per_pixel;
    }

    // What the container said of the video; safe from any thread.
    const video_source& video() const { return video_; }

private:
    // Starts the workers, as many as the first frame's size calls for; that
    // frame is kept for the first claim.
    void start_flight()
    {
        first_ = &reader_->next();
        const double pixels = first_->end ? 0 : sizes_.frames_worked * static_cast<double>(first_->pixels.total());
        plan_ = within_memory(plan_work(pixels, sizes_.plans), pixels);
        const int workers = plan_.workers;
        workers_.resize(static_cast<size_t>(workers));
        if (ready_)
            for (size_t w = 0; w < workers_.size(); ++w)
                ready_(workers_[w], w);
        flight_->start(workers, workers);
    }

    // The plan, with no more steps at once than the memory bound holds. Where
    // fewer steps fit than the plan has, those steps share the threads in
    // their loops instead of each running its loops on its own thread.
    work_plan within_memory(work_plan plan, double pixels) const
    {
        const double step_bytes = pixels * sizes_.bytes_per_pixel + sizes_.bytes_per_step;
        if (memory_limit_ == 0 || step_bytes <= 0)
            return plan;
        const double beside = beside_bytes_per_pixel_ * pixels / std::max(1, sizes_.frames_worked);
        const double fit = (static_cast<double>(memory_limit_) - beside) / step_bytes;
        if (fit >= plan.workers)
            return plan;
        return {std::max(1, static_cast<int>(fit)), false};
    }

    shell_sizes sizes_;
    size_t memory_limit_ = 0;
    double beside_bytes_per_pixel_ = 0;
    ready_function ready_;
    video_source video_;
    std::unique_ptr<frame_reader> reader_;
    const frame_reader::frame* first_ = nullptr;  // looked at to size the work, not yet claimed
    work_plan plan_{1, false};
    std::vector<Worker> workers_;
    bool started_ = false;
    std::unique_ptr<steps_in_flight<Work>> flight_;  // after what its threads use
};
