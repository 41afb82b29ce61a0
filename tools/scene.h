#pragma once

#include <string>

#include <opencv2/core.hpp>

// Frame number `index` of the project's synthetic scene at the given size:
// textured boards, a rotating polygon and straight stripes moving over a
// shaded background, so every frame has many corners and long straight edges.
// 8-bit, 3 channels, blue-green-red.
cv::Mat scene_frame(int width, int height, int index);

// Writes the scene's first `frames` frames at the given size as a video at
// `path`, in the container its extension names, MPEG-4 part 2 at 25 frames a
// second. False where the file cannot be opened to write.
bool write_scene_video(const std::string& path, int width, int height, int frames);
