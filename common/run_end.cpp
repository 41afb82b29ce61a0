#include "common/run_end.h"

namespace {

std::string size_text(CvSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

}  // namespace

std::string run_end_line(const char* program, const std::string& path, const run_end& end)
{
    switch (end.problem) {
    case video_problem::none:
        return "";
    case video_problem::cannot_read:
        return std::string(program) + ": cannot read " + path;
    case video_problem::frame_size_changes:
        return std::string(program) + ": " + path + " changes frame size from " + size_text(end.size_before) + " to "
               + size_text(end.size_after) + "; stopping there";
    }
    return "";
}
