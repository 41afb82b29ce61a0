#include "export/output_folder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export/export_names.h"
#include "export/output_files.h"

namespace fs = std::filesystem;

const char* const folder_lock_name = ".viewer-export.lock";

namespace {

constexpr const char* program_name = "viewer-export";
constexpr int claim_attempts = 8;
constexpr mode_t folder_mode = 0777;  // less the umask
constexpr mode_t lock_mode = 0644;

std::string said(const std::string& text) { return std::string(program_name) + ": " + text; }

}  // namespace

int folder_entries(const std::string& folder, std::vector<std::string>& names)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return errno;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    const int error = errno;
    closedir(dir);
    return error;
}

namespace {

// Takes the lock of an open lock file without waiting: 0, or the error number.
int lock(int fd)
{
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &whole) == 0 ? 0 : errno;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

output_folder::~output_folder() { release(); }

std::string output_folder::claim(const std::string& folder)
{
    folder_ = folder;
    // Each missing folder from the outermost in, remembered so that a run
    // that writes nothing can take them away again.
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path p = fs::absolute(folder, error).lexically_normal(); !p.empty() && !fs::exists(p, error);
         p = p.parent_path()) {
        missing.insert(missing.begin(), p);
        if (p == p.parent_path())
            break;
    }
    for (const fs::path& p : missing) {
        if (mkdir(p.c_str(), folder_mode) != 0 && errno != EEXIST)
            return said("cannot make " + folder + ": " + std::strerror(errno));
        made_.push_back(p.string());
    }
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0)
        return said("cannot read " + folder + ": " + std::strerror(errno));
    if (!S_ISDIR(status.st_mode))
        return said(folder + " is not a folder");

    // A lock file that another run removed after this one opened it no
    // longer guards the folder: it is opened again until the one locked is
    // the one in place.
    const std::string lock_path = (fs::path(folder) / folder_lock_name).string();
    for (int attempt = 0; attempt < claim_attempts; ++attempt) {
        // Never through a link: one planted at the lock's name would have the
        // run make or lock a file outside the folder. No run makes a link
        // there, and none is removed here: between looking and removing,
        // another run may have put its own lock in its place.
        const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, lock_mode);
        if (fd < 0 && errno == ELOOP)
            return said(lock_path + " is a link, which no export makes; remove it to write into " + folder);
        if (fd < 0)
            return said("cannot write into " + folder + ": " + std::strerror(errno));
        if (const int locked = lock(fd); locked != 0) {
            close(fd);
            if (locked == EAGAIN || locked == EACCES)
                return said(folder + " is in use by another export");
            return said("cannot lock " + lock_path + ": " + std::strerror(locked));
        }
        struct stat held {}, in_place {};
        if (fstat(fd, &held) == 0 && stat(lock_path.c_str(), &in_place) == 0 && same_file(held, in_place)) {
            lock_fd_ = fd;
            return "";
        }
        close(fd);
    }
    return said(folder + " is in use by another export");
}

std::string output_folder::check_contents(bool force)
{
    std::vector<std::string> names;
    if (const int error = folder_entries(folder_, names); error != 0)
        return said("cannot read " + folder_ + ": " + std::strerror(error));
    bool holds_files = false;
    for (const std::string& name : names) {
        if (name == folder_lock_name)
            continue;
        if (force && is_export_partial(name))
            unlink((fs::path(folder_) / name).c_str());
        else
            holds_files = true;
    }
    if (holds_files && !force)
        return said(folder_ + " holds files already; --force writes into it");
    return "";
}

std::string output_folder::check_not_written(const std::string& video,
                                             const std::function<bool(const std::string&)>& written)
{
    struct stat input {};
    if (stat(video.c_str(), &input) != 0)
        return "";  // nothing there to write over; the reading will say why
    std::vector<std::string> names;
    if (const int error = folder_entries(folder_, names); error != 0)
        return said("cannot read " + folder_ + ": " + std::strerror(error));
    for (const std::string& name : names) {
        struct stat entry {};
        const std::string path = (fs::path(folder_) / name).string();
        if (written(name) && stat(path.c_str(), &entry) == 0 && same_file(entry, input))
            return said("the export would write over its input " + video
                        + (fs::path(video).lexically_normal() == fs::path(path).lexically_normal() ? ""
                                                                                                : " (it is " + path + ")")
                        + "; give it another OUTDIR");
    }
    return "";
}

void output_folder::remove_partials()
{
    std::vector<std::string> names;
    folder_entries(folder_, names);
    for (const std::string& name : names)
        if (is_export_partial(name))
            unlink((fs::path(folder_) / name).c_str());
}

std::string output_folder::remove_earlier_files(const std::function<bool(const std::string&)>& written,
                                                const std::vector<std::string>& inputs)
{
    std::vector<struct stat> kept;
    for (const std::string& input : inputs)
        if (struct stat status {}; stat(input.c_str(), &status) == 0)
            kept.push_back(status);
    const auto is_input = [&kept](const std::string& path) {
        struct stat reached {}, entry {};
        const bool reaches = stat(path.c_str(), &reached) == 0, is_there = lstat(path.c_str(), &entry) == 0;
        for (const struct stat& input : kept)
            if ((reaches && same_file(reached, input)) || (is_there && same_file(entry, input)))
                return true;
        return false;
    };
    std::vector<std::string> names;
    if (const int error = folder_entries(folder_, names); error != 0)
        return said("cannot read " + folder_ + ": " + std::strerror(error));
    for (const std::string& name : names) {
        const std::string path = (fs::path(folder_) / name).string();
        struct stat entry {};
        if (!is_export_file(name) || written(name) || lstat(path.c_str(), &entry) != 0 || S_ISDIR(entry.st_mode)
            || is_input(path))
            continue;
        if (unlink(path.c_str()) != 0 && errno != ENOENT)
            return said("cannot remove " + path + ": " + std::strerror(errno));
    }
    return "";
}

void output_folder::release()
{
    if (lock_fd_ >= 0) {
        // Removed while still held, so no other run can be holding it.
        unlink((fs::path(folder_) / folder_lock_name).c_str());
        close(lock_fd_);
        lock_fd_ = -1;
    }
    for (auto p = made_.rbegin(); p != made_.rend(); ++p)
        if (rmdir(p->c_str()) != 0)
            break;
    made_.clear();
}
