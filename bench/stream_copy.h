#pragma once

// Long footage for the benchmarks: a video's packets copied, not decoded,
// several times over into one file, as FFmpeg's concat demuxer with -c copy
// gives them.

#include <string>

// Writes the first video stream of `source`, `times` times over, into `target`
// (its container chosen by `target`'s name), each pass's timestamps moved on
// by the stream's length. Returns an empty string, or what failed, naming the
// file.
std::string copy_stream_times(const std::string& source, const std::string& target, int times);
