#include "export/file_flushes.h"

#include "export/output_files.h"

namespace {

constexpr size_t most_waiting = 64;  // open files or texts to write, one weight each

// Calls `done(error)` on a flushing thread; what `done` throws is dropped.
void tell(const std::function<void(const std::string&)>& done, const std::string& error)
{
    try {
        done(error);
    } catch (...) {
        // done only notes the outcome; nothing of it may end a thread
    }
}

}  // namespace

file_flushes::file_flushes(int threads) : queue_("viewer-flush", threads, most_waiting) {}

file_flushes::~file_flushes() { finish(); }

void file_flushes::start(int fd, std::string final_path, std::function<void(const std::string&)> done)
{
    queue_.push(1, [fd, final_path = std::move(final_path), done = std::move(done)] {
        tell(done, put_in_place(fd, final_path, true));
    });
}

std::string file_flushes::write(const std::string& final_path, const void* data, size_t size,
                               std::function<void(const std::string&)> done)
{
    int fd = -1;
    // A failure here is told by the return value alone and done is not called; past this point the
    // outcome goes to done instead, so a caller has to handle both.
    if (std::string error = write_partial(final_path, data, size, &fd); !error.empty())
        return error;
    start(fd, final_path, std::move(done));
    return "";
}

void file_flushes::write(const std::string& final_path, std::string text,
                         std::function<void(const std::string&)> done)
{
    queue_.push(1, [final_path, text = std::move(text), done = std::move(done)] {
        tell(done, write_whole_file(final_path, text.data(), text.size(), true));
    });
}

void file_flushes::finish() { queue_.wait_idle(); }
