#include "export/output_files.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* program_name = "viewer-export";
constexpr const char* partial_suffix = ".partial";
// Needs a test of its own: a name ending in ".partial.mp4" does not end in ".partial".
constexpr const char* old_video_partial_suffix = ".partial.mp4";
constexpr size_t buffer_bytes = 1 << 16;
constexpr mode_t file_mode = 0644;

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Writes all `size` bytes at `bytes`; returns 0, or the error number.
int write_all(int fd, const char* bytes, size_t size)
{
    // write() may take fewer bytes than asked: of 10 it may take 4, and the next turn offers the
    // other 6. A call interrupted by a signal is tried again from the same place.
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno != EINTR)
            return errno;
        if (n > 0)
            done += static_cast<size_t>(n);
    }
    return 0;
}

// Files are made and renamed in a folder one call at a time, under a lock of
// ours. The kernel takes the folder's lock for each such call, and a thread
// that finds it taken spins on its processor while the holder works, instead
// of sleeping: where making a file is slow (a file system that looks past many
// files deleted a moment before), the four flushing threads of a line viewer's
// export, which make and rename a page file a step, would spend a third of the
// export's processor time spinning. Waiting on a lock of ours, they sleep.
// Folders share these locks by their names' hashes.
std::mutex& lock_of_folder(const std::string& path)
{
    constexpr size_t folder_locks = 16;
    static std::array<std::mutex, folder_locks> locks;
    return locks[std::hash<std::string>{}(fs::path(path).parent_path().string()) % folder_locks];
}

// Flushes the file to the disk where `durable`, closes it and renames it to
// `final_path`; returns the error number, or 0. The descriptor is closed
// whatever happens.
int flush_close_rename(int fd, const std::string& temporary, const std::string& final_path, bool durable)
{
    int error = 0;
    if (durable && fdatasync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0) {
        const std::lock_guard<std::mutex> one_at_a_time(lock_of_folder(final_path));
        if (std::rename(temporary.c_str(), final_path.c_str()) != 0)
            error = errno;
    }
    return error;
}

// Never through a link: one planted at a hidden name while the run works
// would have it write over a file outside the folder.
int open_partial(const std::string& temporary)
{
    const std::lock_guard<std::mutex> one_at_a_time(lock_of_folder(temporary));
    return open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, file_mode);
}

}  // namespace

std::string cannot_write(const std::string& path, int error_number)
{
    return cannot_write(path, std::strerror(error_number));
}

std::string cannot_write(const std::string& path, const std::string& reason)
{
    return std::string(program_name) + ": cannot write " + path + ": " + reason;
}

std::string partial_name(const std::string& final_path)
{
    // "out/a.png" gives "out/.a.png.partial": the same folder, as rename() cannot cross file
    // systems.
    const fs::path path(final_path);
    return (path.parent_path() / ("." + path.filename().string() + partial_suffix)).string();
}

bool is_partial_name(const std::string& file_name)
{
    return file_name.size() > 1 && file_name[0] == '.'
           && (ends_with(file_name, partial_suffix) || ends_with(file_name, old_video_partial_suffix));
}

std::string write_partial(const std::string& final_path, const void* data, size_t size, int* fd)
{
    const std::string temporary = partial_name(final_path);
    *fd = open_partial(temporary);
    if (*fd < 0)
        return cannot_write(final_path, errno);
    // The number is held in error, since close() and unlink() may change errno. After this failure
    // *fd is a closed descriptor and must not be used.
    if (const int error = write_all(*fd, static_cast<const char*>(data), size); error != 0) {
        close(*fd);
        unlink(temporary.c_str());
        return cannot_write(final_path, error);
    }
    return "";
}

std::string put_in_place(int fd, const std::string& final_path, bool durable)
{
    const std::string temporary = partial_name(final_path);
    if (const int error = flush_close_rename(fd, temporary, final_path, durable); error != 0) {
        unlink(temporary.c_str());
        return cannot_write(final_path, error);
    }
    return "";
}

std::string write_whole_file(const std::string& final_path, const void* data, size_t size, bool durable)
{
    int fd = -1;
    if (std::string error = write_partial(final_path, data, size, &fd); !error.empty())
        return error;
    return put_in_place(fd, final_path, durable);
}

std::string sync_folder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (fsync(fd) != 0)
            error = errno;
        if (close(fd) != 0 && error == 0)
            error = errno;
    }
    return error != 0 ? cannot_write(folder, error) : "";
}

text_file::text_file(std::string final_path) : final_path_(std::move(final_path))
{
    fd_ = open_partial(partial_name(final_path_));
    if (fd_ < 0)
        error_ = errno;
}

text_file::~text_file() { abandon(); }

void text_file::write(const std::string& text)
{
    if (error_ != 0)
        return;
    // Text gathers here until it reaches 65536 bytes, then goes out whole: 65000 held and 1000
    // more make one flush of 66000.
    buffer_ += text;
    if (buffer_.size() >= buffer_bytes)
        flush_buffer();
}

bool text_file::flush_buffer()
{
    if (error_ == 0)
        error_ = write_all(fd_, buffer_.data(), buffer_.size());
    // Emptied after a failure too: error_ stays set, so later text is dropped and finish() cannot
    // rename a file with a gap.
    buffer_.clear();
    return error_ == 0;
}

std::string text_file::error() const { return error_ != 0 ? cannot_write(final_path_, error_) : ""; }

std::string text_file::finish(bool durable)
{
    // When the flush fails, fd_ stays open and abandon() below closes it.
    if (fd_ >= 0 && flush_buffer()) {
        error_ = flush_close_rename(fd_, partial_name(final_path_), final_path_, durable);
        // Already closed by the call above; a second close could hit a descriptor opened since
        // under the same number.
        fd_ = -1;
    }
    const std::string line = error();
    abandon();
    return line;
}

void text_file::abandon()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    // Finished or not, the partial name must not stay: after a good rename
    // it is gone already and this does nothing.
    unlink(partial_name(final_path_).c_str());
    buffer_.clear();
}
