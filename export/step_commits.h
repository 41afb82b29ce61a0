#pragma once

// The steps of an export whose pictures are being written, each put into the
// tables and the videos once every one of its picture files is whole, and
// strictly in order. So whatever fails, and wherever a run is stopped, the
// tables and videos end at the last step whose every file is whole, never
// claiming a step whose pictures are missing.

#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

// What a step gives once it is whole: its rows, one string of lines for each
// table, the pictures its videos get, and its figures for the run's totals.
struct step_record {
    std::vector<std::string> rows;
    std::vector<cv::Mat> video_pictures;
    std::array<long, 2> totals{};
};

class step_commits {
public:
    // commit(record) puts one whole step into the tables and videos; it is
    // called on the thread that calls commit_ready().
    explicit step_commits(std::function<void(const step_record& record)> commit);

    // Adds step `k` (one more than the last added), which waits for `files`
    // picture files.
    void add(long k, step_record record, int files);
    // Notes that one of step `k`'s files is done: whole where `error` is
    // empty, else not whole, for the reason the line gives. May be called from
    // any thread.
    void file_done(long k, const std::string& error);
    // The first error line of a file, or nothing.
    std::string error();
    // Commits, in order, every step whose files are all whole, up to the
    // first that is not. Returns how many steps are committed in all.
    long commit_ready();
    // Waits until fewer than `n` steps wait to be committed, committing those
    // that can be, or until a step has a file that is not whole.
    void wait_below(size_t n);
    long committed() const { return committed_; }

private:
    struct pending {
        long k;
        step_record record;
        int files_left;
        bool failed;
    };

    std::function<void(const step_record&)> commit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<pending> pending_;
    bool failed_ = false;
    std::string error_;
    long committed_ = 0;  // on the committing thread only
};
