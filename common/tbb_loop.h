#pragma once

// One loop over oneTBB's threads, kept in a file of its own so that the
// thread-sanitizer build can compile oneTBB's inlined task code without
// instrumentation (see the build file): its hand-overs happen inside libtbb,
// out of the sanitizer's sight, and would otherwise be reported as races of
// oneTBB's own fields. The loop bodies stay instrumented.

// Runs body(data, first, end) over parts of [first, end) on oneTBB's threads
// and returns when every part is done.
void run_on_tbb(int first, int end, void (*body)(const void* data, int first, int end), const void* data);
