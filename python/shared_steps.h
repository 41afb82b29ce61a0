#pragma once

// A viewer's steps worked one step ahead, for the Python iterators: the part
// that owns the pipeline and its worker, with nothing of Python in it, so that
// the tests run it under the sanitizers. One iterator may be used from several
// threads at once (a list shared by a thread pool, a close() from a thread
// that gives up): every call holds the iterator's turn (a lock of its own, see
// turn_held) for its whole length, so calls take turns. A call that waits for
// a step waits holding the turn, so a next() in another thread simply waits
// its turn and gets the step after. A close() from another thread first stops
// the pipeline, so that a next() waiting for a step under way gives up at
// once, and then takes the turn, so that a step being copied out is finished
// before its images are freed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "common/run_end.h"
#include "common/work_ahead.h"
#include "export/failure_reason.h"

// A step whose work failed: "cannot work step K of VIDEO: REASON".
struct step_failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a call to next() did.
enum class step_taken {
    given,      // a step was handed to the caller's function
    ends_here,  // the run ended at this call; end() says why (problem none: the video's end)
    over,       // the run had ended before, or was closed
};

// `side` gives the pipeline as a viewer's home does (viewers/corner_viewer.h):
// the types pipeline_type, step_type and settings_type, and open(path,
// settings, start), work(pipeline, step), stop(pipeline) (safe from any
// thread), close(pipeline), shown(step) and end(step).
template <class side>
class shared_steps {
public:
    // Calls ready() until it returns true, each call waiting a short while;
    // between calls it may look up and throw (Python's Ctrl-C). Every wait
    // of a call goes through it.
    using wait_function = std::function<void(const std::function<bool()>& ready)>;

    // How long each wait lasts before the wait function looks up.
    static constexpr std::chrono::milliseconds look_up{20};

    // Opens the video and works its first step, so that a video that cannot be
    // read is known at once (unreadable()). `most`: the most steps given, 0
    // for no bound; `settings`: the pipeline's (the viewer's by default);
    // `start`: the first step (from 1), the steps numbered as in the whole
    // run.
    shared_steps(std::string video, long most, wait_function wait, const typename side::settings_type& settings = {},
                 long start = 1)
        : video_(std::move(video)), most_(most), before_(start - 1), wait_(std::move(wait))
    {
        try {
            pipeline_ = side::open(video_.c_str(), settings, start);
            ahead_ = std::make_unique<work_ahead<step, buffers>>([p = pipeline_](step& s) { return side::work(p, s); });
        } catch (...) {
            // Starting the threads is the first step's work too (memory or
            // threads running out).
            failed(std::current_exception());
        }
        try {
            wait_([this] { return ahead_->wait_ready(look_up); });
            first_ = take();
        } catch (...) {
            close_here();  // a constructor that throws leaves no destructor to do it
            throw;
        }
        first_waiting_ = true;
        if (first_ == nullptr)
            close_here();  // nothing to give: the next call says why
    }
    ~shared_steps() { close(); }
    shared_steps(const shared_steps&) = delete;
    shared_steps& operator=(const shared_steps&) = delete;

    // Whether the video could not be read at all (not one frame).
    bool unreadable() const { return given_ == 0 && end_.problem == video_problem::cannot_read; }

    // Why the run ended, once next() said ends_here.
    const run_end& end() const { return end_; }

    // Lends the next step to `use(step, number)` during the call's turn
    // (`number` from 1); the step's images are the pipeline's own and valid
    // only there. What `use` throws is thrown here, once the step is given
    // back; a step whose work failed throws step_failure and closes the run.
    template <class use_function>
    step_taken next(use_function use)
    {
        const turn_held held = take_turn();
        const step* s = nullptr;
        if (first_waiting_) {
            first_waiting_ = false;
            s = first_;
            first_ = nullptr;
        } else {
            if (!ahead_ || closing_)
                return step_taken::over;
            wait_([this] { return closing_ || ahead_->wait_ready(look_up); });
            if (closing_)
                return step_taken::over;  // a close() from another thread waits for the turn
            s = take();
        }
        if (s == nullptr) {
            close_here();
            return step_taken::ends_here;
        }
        try {
            use(*s, before_ + ++given_);
        } catch (...) {
            ahead_->release();
            throw;
        }
        ahead_->release();
        if (most_ > 0 && given_ >= most_)
            close_here();
        return step_taken::given;
    }

    // From any thread: stops the worker, giving up the step it is on, waits
    // for a step being copied out, and closes the video. Every later next()
    // says over.
    void close()
    {
        closing_ = true;
        {
            std::lock_guard<std::mutex> lock(pipeline_mutex_);
            if (pipeline_ != nullptr)
                side::stop(pipeline_);  // or a next() waiting on the worker would wait for its step
        }
        const turn_held held = take_turn();
        first_waiting_ = false;
        first_ = nullptr;
        close_here();
    }

private:
    using step = typename side::step_type;
    // Two buffers: the worker goes on into the second while a step's arrays
    // are copied out of the first.
    static constexpr int buffers = 2;

    // The one call under way, by a flag of its own rather than a timed
    // mutex: a turn is waited for in short waits, as every wait here is
    // (and ThreadSanitizer cannot follow a timed mutex's locking).
    struct turn_held {
        explicit turn_held(shared_steps* owner) : steps(owner) {}
        turn_held(const turn_held&) = delete;
        turn_held& operator=(const turn_held&) = delete;
        ~turn_held()
        {
            {
                std::lock_guard<std::mutex> lock(steps->turn_mutex_);
                steps->turn_taken_ = false;
            }
            steps->turn_free_.notify_one();
        }
        shared_steps* steps;
    };

    turn_held take_turn()
    {
        wait_([this] {
            std::unique_lock<std::mutex> lock(turn_mutex_);
            if (!turn_free_.wait_for(lock, look_up, [this] { return !turn_taken_; }))
                return false;
            turn_taken_ = true;
            return true;
        });
        return turn_held(this);
    }

    // The next step from the worker, lent; null where the run ends, with end_
    // saying why. Called during a turn.
    const step* take()
    {
        try {
            const step& s = ahead_->next();
            if (side::shown(s))
                return &s;
            end_ = side::end(s);
            return nullptr;
        } catch (...) {
            failed(std::current_exception());
        }
    }

    [[noreturn]] void failed(std::exception_ptr failure)
    {
        const std::string reason = failure_reason(failure);
        close_here();
        throw step_failure("cannot work step " + std::to_string(before_ + given_ + 1) + " of " + video_ + ": " + reason);
    }

    // Stops the worker and closes the video; called during a turn (or in the
    // constructor).
    void close_here()
    {
        std::lock_guard<std::mutex> lock(pipeline_mutex_);
        if (pipeline_ == nullptr)
            return;
        side::stop(pipeline_);  // or the worker would finish its step first
        ahead_.reset();  // null where starting the worker failed
        side::close(pipeline_);
        pipeline_ = nullptr;
    }

    std::string video_;
    long most_;
    long before_;  // the steps of the whole run before the first given
    wait_function wait_;
    long given_ = 0;
    std::mutex turn_mutex_;  // one call at a time: turn_taken_ while one is under way
    std::condition_variable turn_free_;
    bool turn_taken_ = false;
    std::mutex pipeline_mutex_;   // pipeline_ against a close() that has not its turn yet
    std::atomic<bool> closing_{false};
    typename side::pipeline_type* pipeline_ = nullptr;
    std::unique_ptr<work_ahead<step, buffers>> ahead_;
    const step* first_ = nullptr;  // the first step, worked by the constructor
    bool first_waiting_ = false;   // and not yet taken by next()
    run_end end_;
};
