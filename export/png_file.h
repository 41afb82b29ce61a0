#pragma once

#include <vector>

#include <opencv2/core.hpp>

// A PNG file of an 8-bit picture of 1 (gray) or 3 (blue, green, red)
// channels, worked on the calling thread. The file decodes to exactly the
// picture. Throws std::bad_alloc where memory runs out, std::runtime_error
// where the compression fails otherwise: no file is ever made of data the
// compressor did not finish.
std::vector<unsigned char> png_file(const cv::Mat& picture);
