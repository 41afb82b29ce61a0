/*
 * Gathers the names to move, claims the target and makes the checks that can refuse it, and only
 * then renames. Earlier files are removed once every rename has succeeded, and the folder is
 * synced after both.
 */
#include "export/export_move.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

#include "export/output_files.h"
#include "export/output_folder.h"

namespace {

constexpr const char* program_name = "viewer-export";

std::string said(const std::string& text) { return std::string(program_name) + ": " + text; }

}  // namespace

std::string move_export(const std::string& from, const std::string& to, const std::vector<std::string>& inputs)
{
    std::vector<std::string> names;
    if (const int error = folder_entries(from, names); error != 0)
        return said("cannot read " + from + ": " + std::strerror(error));
    // Left out of the list, the lock file is neither renamed into the target nor counted as moved.
    names.erase(std::remove(names.begin(), names.end(), folder_lock_name), names.end());
    // One test serves two ends: an input it matches would be written over, so the move is refused,
    // while an earlier file it matches is now the new one and stays.
    const auto moved = [&names](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };

    output_folder folder;
    std::string refusal = folder.claim(to);
    if (refusal.empty())
        refusal = folder.check_contents(true);
    for (const std::string& input : inputs)
        if (refusal.empty())
            refusal = folder.check_not_written(input, moved);
    if (!refusal.empty())
        return refusal;
    for (const std::string& name : names) {
        const std::string target = to + "/" + name;
        if (std::rename((from + "/" + name).c_str(), target.c_str()) != 0)
            return cannot_write(target, errno);
    }
    if (std::string error = folder.remove_earlier_files(moved, inputs); !error.empty())
        return error;
    if (std::string error = sync_folder(to); !error.empty())
        return error;
    rmdir(from.c_str());
    return "";
}
