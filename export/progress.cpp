/*
 * Rewrites one terminal line with the rate and time left, both averaged since construction. The
 * width last written is remembered, so that a redraw, an error or the summary can blank what is
 * there.
 */
#include "export/progress.h"

#include <cstdio>

namespace {

constexpr std::chrono::milliseconds redraw_every(200);

}  // namespace

// As last_ begins at the start time, nothing is drawn in the first 200 ms.
progress_line::progress_line(bool on_terminal, long total)
    : shown_(on_terminal), total_(total), start_(clock_type::now()), last_(start_)
{
}

void progress_line::step_done(long done)
{
    const auto now = clock_type::now();
    if (!shown_ || now - last_ < redraw_every)
        return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // 50 steps of 200 in 10 s give 5.0 a second and 30 s left.
    const double rate = seconds > 0 ? done / seconds : 0;
    char text[160];
    if (total_ > 0 && rate > 0)
        std::snprintf(text, sizeof text, "viewer-export: step %ld of %ld, %.1f steps a second, %.0f s left", done,
                      total_, rate, total_ > done ? (total_ - done) / rate : 0.0);
    else
        std::snprintf(text, sizeof text, "viewer-export: step %ld, %.1f steps a second", done, rate);
    const std::string line = text;
    // Spaces cover the tail of a longer earlier line: 57 characters after 60 get 3.
    std::fprintf(stderr, "\r%s%*s", line.c_str(), width_ > line.size() ? static_cast<int>(width_ - line.size()) : 0, "");
    width_ = line.size();
    std::fflush(stderr);
}

void progress_line::clear()
{
    if (shown_ && width_ > 0)
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    width_ = 0;
}

void progress_line::finish(const std::string& what, long done)
{
    if (!shown_)
        return;
    clear();
    const double seconds = std::chrono::duration<double>(clock_type::now() - start_).count();
    std::fprintf(stderr, "viewer-export: %s in %.1f s (%.1f steps a second)\n", what.c_str(), seconds,
                 seconds > 0 ? done / seconds : 0.0);
}
