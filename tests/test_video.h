#pragma once

// Videos and folders the tests make for themselves.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/core_c.h>

#include "common/image.h"

// Writes frames (8-bit, 3 channels, all of one even size) losslessly with
// FFV1, so they read back bit for bit, into a file at path whatever its name.
void write_video(const std::string& path, const std::vector<cv::Mat>& frames);

// Writes frames with MPEG-4 part 2 (lossy) into the container that path's
// extension names, as a camera or phone would.
void write_compressed_video(const std::string& path, const std::vector<cv::Mat>& frames);

// Cuts the file at path to the given fraction of its bytes.
void cut_file(const std::string& path, double fraction);

// Every byte of the file at path (none where it cannot be read).
std::string file_contents(const std::string& path);

// count frames of the given size, each a different pattern with many corners
// and edges (seeded noise blocks on a gradient), distinct from frame to frame.
std::vector<cv::Mat> textured_frames(int count, int width, int height, unsigned seed = 1);

// textured_frames with a bright filled rectangle, moved a pixel a frame:
// long straight edges, so the line viewer paints lines, and many corners.
std::vector<cv::Mat> lined_frames(int count, int width, int height);

// A fresh empty folder under the system's temporary folder, removed with its
// contents when the object goes.
struct temp_folder {
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    std::string file(const std::string& name) const;
    std::string path;
};

// Files a viewer cannot read one frame of, as users feed them: missing,
// empty, a web page saved under a video's name, a folder, and a MOV cut
// short (its index is at the end, so nothing of it reads). Made in folder,
// each named with the given extension (".mov", ".MP4", ...); the paths.
std::vector<std::string> unreadable_files(const temp_folder& folder, const std::string& extension);

// A named pipe made at path that nothing writes to: whatever opens it to
// read waits for a writer. While the object lives, every such open is noted
// and let through at once (a writer opens it and closes it, so the reader
// meets the end of the stream): a test that nothing opens it fails on
// opened() instead of hanging.
class watched_fifo {
public:
    explicit watched_fifo(std::string path);
    ~watched_fifo();
    watched_fifo(const watched_fifo&) = delete;
    watched_fifo& operator=(const watched_fifo&) = delete;
    bool opened() const { return opened_.load(); }

private:
    void watch();
    std::string path_;
    std::atomic<bool> opened_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: it starts once the rest exists
};

// Runs in folder while it lives, so that names are given as users type
// them, without a folder before them; the folder it ran in before after.
class working_folder {
public:
    explicit working_folder(const std::string& folder);
    ~working_folder();
    working_folder(const working_folder&) = delete;
    working_folder& operator=(const working_folder&) = delete;

private:
    std::string before_;
};

// An IplImage that the test owns, released when the pointer goes.
using image_ptr = owned_image;

// A copy of image in an IplImage laid out as cvCreateImage lays it out (rows
// aligned to 4 bytes); every alignment byte is set to padding.
image_ptr ipl_copy(const cv::Mat& image, unsigned char padding = 0);

// A copy of an IplImage's pixels, alignment bytes left out.
cv::Mat pixels_of(const IplImage* image);
