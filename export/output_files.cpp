#include "export/output_files.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* program_name = "viewer-export";

}  // namespace

std::string cannot_write(const std::string& path, int error_number)
{
    return std::string(program_name) + ": cannot write " + path + ": " + std::strerror(error_number);
}

std::string check_output_folder(const std::string& folder, bool force)
{
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (!fs::exists(status))
        return "";
    if (!fs::is_directory(status))
        return std::string(program_name) + ": " + folder + " is not a folder";
    if (!force && !fs::is_empty(folder, error))
        return std::string(program_name) + ": " + folder + " holds files already; --force writes into it";
    if (error)
        return std::string(program_name) + ": cannot read " + folder + ": " + error.message();
    return "";
}

std::string make_output_folder(const std::string& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return std::string(program_name) + ": cannot make " + folder + ": " + error.message();
    return "";
}

std::string partial_name(const std::string& final_path)
{
    const fs::path path(final_path);
    return (path.parent_path() / ("." + path.filename().string() + ".partial")).string();
}

std::string write_whole_file(const std::string& final_path, const void* data, size_t size)
{
    const std::string temporary = partial_name(final_path);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return cannot_write(final_path, errno);
    const char* bytes = static_cast<const char*>(data);
    int error = 0;
    for (size_t done = 0; done < size && error == 0;) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            done += static_cast<size_t>(n);
    }
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(temporary.c_str(), final_path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return cannot_write(final_path, error);
    }
    return "";
}

text_file::text_file(std::string final_path) : final_path_(std::move(final_path))
{
    file_ = std::fopen(partial_name(final_path_).c_str(), "w");
    if (file_ == nullptr)
        error_ = errno;
}

text_file::~text_file()
{
    if (file_ != nullptr) {
        std::fclose(file_);
        unlink(partial_name(final_path_).c_str());
    }
}

void text_file::print(const char* format, ...)
{
    if (file_ == nullptr || error_ != 0)
        return;
    std::va_list arguments;
    va_start(arguments, format);
    if (std::vfprintf(file_, format, arguments) < 0)
        error_ = errno;
    va_end(arguments);
}

std::string text_file::finish()
{
    const std::string temporary = partial_name(final_path_);
    if (file_ != nullptr) {
        if (std::fclose(file_) != 0 && error_ == 0)
            error_ = errno;
        file_ = nullptr;
        if (error_ == 0 && std::rename(temporary.c_str(), final_path_.c_str()) != 0)
            error_ = errno;
    }
    if (error_ != 0) {
        unlink(temporary.c_str());
        return cannot_write(final_path_, error_);
    }
    return "";
}
