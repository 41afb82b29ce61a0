/*
 * Words the facts of a run_end as one line for the user. viewer_end_line builds on run_end_line,
 * so new wording there reaches both, and run_end_line takes the tail of a cannot_read line from
 * not_a_file_reason.
 */
#include "common/run_end.h"

#include <cstring>

#include "common/file_kind.h"

namespace {

std::string size_text(CvSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

}  // namespace

std::string run_end_line(const char* program, const std::string& path, const run_end& end)
{
    switch (end.problem) {
    case video_problem::none:
        return "";
    case video_problem::cannot_read:
        return std::string(program) + ": cannot read " + path
               + (end.not_a_file != nullptr ? ": " + not_a_file_reason(end.not_a_file) : "");
    case video_problem::frame_size_changes:
        return std::string(program) + ": " + path + " changes frame size from " + size_text(end.size_before) + " to "
               + size_text(end.size_after) + "; stopping there";
    }
    return "";
}

std::string viewer_end_line(const char* program, const std::string& path, const run_end& end)
{
    // end is const, so the reason is cleared in a copy; with not_a_file null the line stops after
    // the path.
    run_end unnamed = end;
    unnamed.not_a_file = nullptr;
    return run_end_line(program, path, unnamed);
}

std::string steps_in_words(long steps) { return std::to_string(steps) + (steps == 1 ? " step" : " steps"); }

std::string not_a_file_reason(const char* kind)
{
    // kind must not be null, as strcmp reads it; run_end_line tests not_a_file before calling.
    if (std::strcmp(kind, folder_kind) == 0)
        return "it is a folder, not a video";
    return std::string("it is ") + kind
           + ", not a regular file; videos are read from files only (save the stream to a file first)";
}
