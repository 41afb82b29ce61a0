/*
 * Queues steps until their picture files are done and commits them from the front, so a failed
 * step stays there and holds back those behind it. add() must precede the step's file_done()
 * calls, which otherwise find no count to lower.
 */
#include "export/step_commits.h"

step_commits::step_commits(std::function<void(const step_record&)> commit) : commit_(std::move(commit)) {}

void step_commits::add(long k, step_record record, int files)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back({k, std::move(record), files, false});
}

void step_commits::file_done(long k, const std::string& error)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error.empty() && error_.empty())
            error_ = error;
        for (pending& p : pending_)
            if (p.k == k) {
                --p.files_left;
                if (!error.empty())
                    p.failed = failed_ = true;
                break;
            }
    }
    changed_.notify_all();
}

std::string step_commits::error()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

long step_commits::commit_ready()
{
    for (;;) {
        pending ready;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pending_.empty() || pending_.front().failed || pending_.front().files_left > 0)
                return committed_;
            ready = std::move(pending_.front());
            pending_.pop_front();
        }
        // Runs with the lock released, so threads reporting files need not wait for a commit.
        commit_(ready.record);
        ++committed_;  // a count: a run from step K commits K, K + 1, ...
    }
}

void step_commits::wait_below(size_t n)
{
    for (;;) {
        commit_ready();
        std::unique_lock<std::mutex> lock(mutex_);
        if (pending_.size() < n || failed_)
            return;
        const pending& front = pending_.front();
        // The front's last file may finish between commit_ready()'s look and this lock; its
        // notification is then already past, and waiting could last forever.
        if (front.files_left == 0 && !front.failed)
            continue;
        changed_.wait(lock);
    }
}
