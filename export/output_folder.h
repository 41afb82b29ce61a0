#pragma once

// The folder an export writes into, claimed for the whole run: two exports
// into one folder would write the same hidden files. The claim is a lock on
// a hidden file in the folder, taken before anything is looked at and held
// until the run is over; a second export is refused while it is held. The
// lock is an open file description lock, which local and network file
// systems alike honour and which the system drops when the process ends,
// however it ends.

#include <functional>
#include <string>
#include <vector>

class output_folder {
public:
    output_folder() = default;
    ~output_folder();  // releases the claim (see release())
    output_folder(const output_folder&) = delete;
    output_folder& operator=(const output_folder&) = delete;

    // Makes folder and its parents where missing and claims it. Returns the
    // error line, or nothing: "... is in use by another export" while
    // another run holds it.
    std::string claim(const std::string& folder);

    // Whether the run may write into the folder. Without `force` it must hold
    // nothing (but the claim's lock file), not even what an earlier run left
    // half-written; with `force` it may hold anything, and the hidden files an
    // earlier run left half-written are removed. Returns the error line, or
    // nothing.
    std::string check_contents(bool force);

    // Refuses a run whose outputs would include the file at `video`: written
    // over, or renamed over where it is reached through a link.
    // `written(name)` says whether the run writes a file of that name; files
    // are compared by device and inode. Returns the error line, or nothing.
    std::string check_not_written(const std::string& video, const std::function<bool(const std::string&)>& written);

    // Removes every hidden file the run may have left (the export's own
    // partial names; a user's hidden files stay).
    void remove_partials();

    // Removes what an earlier export left that this run did not write, so that
    // the folder shows one run: each file an export names (pictures, tables,
    // videos, page) for which `written(name)` is false. Never a user's other
    // files, and never one of `inputs` (compared by device and inode, through
    // links too). Returns the first error line, or nothing.
    std::string remove_earlier_files(const std::function<bool(const std::string&)>& written,
                                     const std::vector<std::string>& inputs);

    // Ends the claim. A folder made by claim() is removed again, with the
    // parents it made, where it holds nothing.
    void release();

    const std::string& path() const { return folder_; }

private:
    std::string folder_;
    std::vector<std::string> made_;  // folders made, outermost first
    int lock_fd_ = -1;
};

// The folder's entries but "." and "..": 0, or the error number.
int folder_entries(const std::string& folder, std::vector<std::string>& names);

// The name of the claim's lock file in a folder.
extern const char* const folder_lock_name;
