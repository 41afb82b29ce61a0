#pragma once

// A progress line on standard error, rewritten in place: steps done of how
// many, steps a second, time left. Only where standard error is a terminal;
// elsewhere it says nothing.

#include <chrono>
#include <string>

class progress_line {
public:
    // `total`: the steps the run will do, 0 where that is not known.
    progress_line(bool on_terminal, long total);
    void step_done(long done);
    // Ends the line with the summary: "<what> in 12.3 s (4.5 steps a second)".
    void finish(const std::string& what, long done);
    // Clears the line, before an error is written.
    void clear();

private:
    using clock_type = std::chrono::steady_clock;
    bool shown_;
    long total_;
    clock_type::time_point start_;
    clock_type::time_point last_;
    size_t width_ = 0;
};
