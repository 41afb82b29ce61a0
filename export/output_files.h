#pragma once

// The export's files: nothing is ever half-written under its final name.
// Each file is written beside its final name, under a name starting with a
// dot and ending in ".partial", and renamed into place once complete.

#include <cstdio>
#include <string>

// Whether the export may write into folder: it must not hold files already,
// unless force. Returns the error line, or nothing.
std::string check_output_folder(const std::string& folder, bool force);

// Makes folder and its parents where missing. Returns the error line, or
// nothing.
std::string make_output_folder(const std::string& folder);

// Where a file is written before it is complete.
std::string partial_name(const std::string& final_path);

// The whole of data into final_path. Returns the error line naming the file
// and the reason, or nothing; on an error nothing is left under either name.
std::string write_whole_file(const std::string& final_path, const void* data, size_t size);

// A text file written line by line and put in place by finish().
class text_file {
public:
    explicit text_file(std::string final_path);
    ~text_file();  // a file not finished is removed
    text_file(const text_file&) = delete;
    text_file& operator=(const text_file&) = delete;

    // printf into the file; the first failure is kept for finish().
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Closes and renames the file. Returns the error line, or nothing.
    std::string finish();

private:
    std::string final_path_;
    std::FILE* file_ = nullptr;
    int error_ = 0;
};

// "viewer-export: cannot write PATH: REASON".
std::string cannot_write(const std::string& path, int error_number);
