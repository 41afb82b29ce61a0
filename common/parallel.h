#pragma once

#include <functional>

#include <opencv2/core.hpp>

// cv::parallel_for_ over range: body is called on OpenCV's threads with
// parts of the range, and the call returns when all are done. Every parallel
// loop of the viewers goes through here.
//
// work is the loop's size in elements (pixels, votes, painted columns); a
// loop below smallest_parallel_work runs whole on the calling thread, since
// waking threads for it costs more than it saves (a small frame's step would
// otherwise spend its time handing loops to threads and back). Every result
// is the same either way: the loops split work so that no two parts touch
// one value.
//
// OpenCV runs a parallel loop started inside another one on one thread, so
// work meant to run side by side is given to one loop, never nested.
//
// In a ThreadSanitizer build the loop's fork and join are told to it: OpenCV's
// thread pool is not instrumented, so without this every hand-over into and
// out of a loop would be reported as a race. Parts of one loop stay
// unordered against each other, so a race between them is still found.
constexpr double smallest_parallel_work = 100000;
void parallel_loop(const cv::Range& range, const std::function<void(const cv::Range&)>& body, double work);
