#pragma once

#include <functional>

#include <opencv2/core.hpp>

// A parallel loop over range: body is called on oneTBB's threads (those
// OpenCV's loops use) with parts of the range, and the call returns when all
// are done. Every parallel loop of the viewers goes through here; loops of
// several threads run side by side.
//
// work is the loop's size in elements (pixels, votes, painted columns); a
// loop below smallest_parallel_work runs whole on the calling thread, since
// waking threads for it costs more than it saves (a small frame's step would
// otherwise spend its time handing loops to threads and back). Every result
// is the same either way: the loops split work so that no two parts touch
// one value.
//
// Work meant to run side by side is given to one loop, never nested.
//
// In a ThreadSanitizer build the loop's fork and join are told to it: oneTBB
// is not instrumented, so without this every hand-over into and
// out of a loop would be reported as a race. Parts of one loop stay
// unordered against each other, so a race between them is still found.
constexpr double smallest_parallel_work = 100000;
void parallel_loop(const cv::Range& range, const std::function<void(const cv::Range&)>& body, double work);

// Whether the loops started on this thread run whole on it: set by a
// worker that is one of several working steps side by side, each a small
// frame, for which one thread a step beats every thread a loop.
void run_loops_on_this_thread(bool serial);

// Whether the loops started on this thread share the threads with those
// of other workers, and with how many in all (1: none); a loop is then cut
// into as many parts as its share of the threads, whose buffers it keeps.
void share_loop_threads(int workers);

// The threads a loop started on this thread may be spread over: 1 where
// its loops run on it, else its share of them, for cutting a loop into
// parts.
int loop_threads();

// At most threads threads for the whole process's parallel work: these
// loops, OpenCV's and oneTBB's, and what is sized by cv::getNumThreads(),
// for a process that shares its machine with others. For the rest of the
// process's life. threads is from 1 to most_parallel_threads: far more
// threads than any machine has processors only crowds them, and OpenCV's
// loops fail far beyond (a hundred thousand crashes inside them). A fixed
// bound, not one of the processor count, so that what one machine takes
// every machine takes.
constexpr int most_parallel_threads = 1024;
void limit_parallel_threads(int threads);

// OpenCV's own parallel loops, those inside its functions, from here on run
// as these do: on oneTBB from their caller's thread, or whole on a thread
// whose loops run on it. Called once, before the first of OpenCV's loops
// (opening a video does); later calls do nothing.
void take_over_opencv_loops();

// Starts every thread of oneTBB's now, from the calling thread, and returns
// once each has taken part in a loop (or after a few seconds, where some
// never come). oneTBB otherwise starts them when the first loop wants them,
// each from one already running, where a failure to start one (memory
// running out under a limit) cannot be caught and aborts the process.
// Started here, on the run's own thread before its memory is taken, a
// failure is thrown here; later loops start no thread. A tool calls it
// once, inside the try that reports its failures.
void start_loop_threads();
