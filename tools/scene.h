#pragma once

#include <opencv2/core.hpp>

// Frame number index of the project's synthetic scene at the given size:
// textured boards, a rotating polygon and straight stripes moving over a
// shaded background, so every frame has many corners and long straight edges.
// 8-bit, 3 channels, blue-green-red.
cv::Mat scene_frame(int width, int height, int index);
