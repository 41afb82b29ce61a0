#pragma once

// Names the calling thread (at most 15 characters), as top -H, a debugger
// and the tests' count of threads left running show it. Every thread of the
// project's own is named, with a "viewer-" prefix.

#include <pthread.h>

inline void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }
