#pragma once

// The export's files: nothing is ever half-written under its final name.
// Each file is written beside its final name, under a hidden name (a dot in
// front, ".partial" behind), flushed to the disk, and only then renamed into
// place; the folder itself is flushed once its renames are done. A power cut
// can lose the last files, never leave a cut or empty one under a final name.
// Every call that can fail is checked, and a failure is told in one line
// naming the file and the reason.

#include <string>

// Where a file is written before it is complete: ".<name>.partial" beside it.
std::string partial_name(const std::string& final_path);

// Whether a file name is one the export uses while writing: its own partial
// names, and those of earlier versions (".<window>.partial.mp4").
bool is_partial_name(const std::string& file_name);

// "viewer-export: cannot write PATH: REASON".
std::string cannot_write(const std::string& path, int error_number);
std::string cannot_write(const std::string& path, const std::string& reason);

// Writes the `size` bytes at `data` into `final_path`, flushed to the disk
// before the rename where `durable`. Returns the error line, or nothing; on an
// error nothing is left under either name.
std::string write_whole_file(const std::string& final_path, const void* data, size_t size, bool durable);

// The first half of write_whole_file: writes `data` under `final_path`'s
// partial name and leaves the file open for put_in_place(). Returns the error
// line, or nothing with `*fd` set; on an error nothing is left.
std::string write_partial(const std::string& final_path, const void* data, size_t size, int* fd);

// The second half: flushes the partial file `fd` to the disk where `durable`,
// closes it and renames it to `final_path`. `fd` is closed whatever happens.
// Returns the error line, or nothing; on an error the partial file is removed.
std::string put_in_place(int fd, const std::string& final_path, bool durable);

// Flushes the folder's entries (the renames into it) to the disk.
std::string sync_folder(const std::string& folder);

// A file written piece by piece under its partial name and put in place by
// finish(). Writes go through a buffer of its own; the first failure is kept.
class text_file {
public:
    explicit text_file(std::string final_path);
    ~text_file();  // a file not finished is removed
    text_file(const text_file&) = delete;
    text_file& operator=(const text_file&) = delete;

    void write(const std::string& text);
    // The first error line so far, or nothing.
    std::string error() const;
    // Writes what is buffered, flushes it to the disk when durable, closes
    // and renames the file. Returns the error line, or nothing; on an error
    // the partial file is removed.
    std::string finish(bool durable);
    // Closes and removes the partial file.
    void abandon();

private:
    bool flush_buffer();

    std::string final_path_;
    int fd_ = -1;
    int error_ = 0;
    std::string buffer_;
};
