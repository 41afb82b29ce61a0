#pragma once

#include <functional>

#include <opencv2/core.hpp>

// cv::parallel_for_ over range: body is called on OpenCV's threads with
// parts of the range, and the call returns when all are done. Every parallel
// loop of the viewers goes through here.
//
// OpenCV runs a parallel loop started inside another one on one thread, so
// work meant to run side by side is given to one loop, never nested.
//
// In a ThreadSanitizer build the loop's fork and join are told to it: OpenCV's
// thread pool is not instrumented, so without this every hand-over into and
// out of a loop would be reported as a race. Parts of one loop stay
// unordered against each other, so a race between them is still found.
void parallel_loop(const cv::Range& range, const std::function<void(const cv::Range&)>& body);
