#pragma once

// Videos whose containers make seeking hard, written with FFmpeg's libraries
// so that every timestamp, key frame and edit is the test's own choice.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_video.h"

struct awkward_video {
    const char* name;
    const char* format;    // FFmpeg's muxer: "mp4", "mpegts", "avi", "matroska"
    const char* encoder;   // "libx264" or "mpeg4"
    const char* x264_params;
    int gop;               // frames from key frame to key frame
    int b_frames;
    int frames;
    int width, height;
    bool variable_rate;    // frame durations drawn between 20 and 80 ms
    int start_offset;      // frames the timestamps are moved by (negative: cut by an edit list)
    int rotation;          // degrees in the stream's display matrix
    bool joined;           // two clips, the second's packets copied after the first's
    bool index_removed;    // an AVI's index cut off its end
    int damaged_packet = 0;  // the packet (in decoding order, from 0) with garbled bytes; 0: none
};

// Writes the video case describes at path (the extension is ignored: FFmpeg
// is told the format).
void write_awkward_video(const std::string& path, const awkward_video& video);

// A test over a table of cases, each with the video it describes (its member
// video), written into a folder of the test's own before it runs.
template <class video_case>
class awkward_video_test : public testing::TestWithParam<video_case> {
protected:
    void SetUp() override
    {
        path = folder.file(std::string(this->GetParam().video.name) + ".video");
        write_awkward_video(path, this->GetParam().video);
    }
    temp_folder folder;
    std::string path;
};
