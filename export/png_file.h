#pragma once

#include <vector>

#include <opencv2/core.hpp>

// A PNG file of an 8-bit picture of 1 (gray) or 3 (blue, green, red)
// channels, its rows compressed in bands on oneTBB's threads: each band is a
// short task, so a picture never holds a thread for long, and a large picture
// is done in a fraction of the time one thread would take. The file decodes
// to exactly the picture.
std::vector<unsigned char> png_file(const cv::Mat& picture);
