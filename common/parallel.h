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

// Sets whether the loops started on this thread run whole on it. Each of
// several workers that work small frames' steps side by side sets it: for a
// small frame, one thread a step is faster than every thread on each loop.
void run_loops_on_this_thread(bool serial);

// Sets how many workers in all (1: this one alone) share the threads. A loop
// started on this thread that keeps a buffer for each of its parts is then cut
// into as many parts as this worker's share of the threads (loop_threads()).
void share_loop_threads(int workers);

// The threads a loop started on this thread may be spread over: 1 where
// its loops run on it, else its share of them, for cutting a loop into
// parts.
int loop_threads();

// Limits the whole process's parallel work (these loops, OpenCV's and
// oneTBB's, and whatever is sized by cv::getNumThreads()) to at most `threads`
// threads, for the rest of the process's life: for a process that shares its
// machine with others. `threads` is clamped to 1 .. most_parallel_threads: far
// more threads than any machine has processors only crowds them, and OpenCV's
// loops fail far beyond that (a hundred thousand crashes inside them). The
// bound is fixed, not derived from the processor count, so that a value one
// machine takes, every machine takes.
constexpr int most_parallel_threads = 1024;
void limit_parallel_threads(int threads);

// From here on, OpenCV's own parallel loops (those inside its functions) run
// as these loops do: on oneTBB from their caller's thread, or whole on a
// thread whose loops run on it. Called before the first of OpenCV's loops
// (opening a video calls it); calls after the first do nothing.
void take_over_opencv_loops();

// Starts all of oneTBB's threads now, from the calling thread, and returns
// once each has taken part in a loop (or after a few seconds, where some never
// come). Otherwise oneTBB starts them when the first loop wants them, each
// from a thread already running, where a failure to start one (memory running
// out under a limit) cannot be caught and aborts the process. Started here, on
// the run's own thread and before the run takes its memory, a failure is
// thrown as an exception here, and later loops start no thread. A tool calls
// it once, inside the try that reports its failures.
void start_loop_threads();
