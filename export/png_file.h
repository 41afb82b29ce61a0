#pragma once

#include <vector>

#include <opencv2/core.hpp>

// A PNG file of an 8-bit picture of 1 (gray) or 3 (blue, green, red)
// channels, worked on the calling thread. The file decodes to exactly the
// picture. Throws std::bad_alloc where memory runs out, std::runtime_error
// where the compression fails otherwise: no file is ever made of data the
// compressor did not finish.
std::vector<unsigned char> png_file(const cv::Mat& picture);

// The same picture's PNG file for a picture wanted at once (the explorer's):
// its rows cut into pieces deflated side by side on oneTBB's threads (a
// parallel loop of common/parallel.h), each piece ended on a byte with
// nothing carried into the next, as parallel gzip writers do, so the file
// is one ordinary zlib stream any reader takes. A little larger than
// png_file's; the same bytes for the same picture on any machine (the
// pieces follow the picture's size alone). Throws as png_file.
std::vector<unsigned char> png_file_in_pieces(const cv::Mat& picture);
