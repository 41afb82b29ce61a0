#pragma once

// What the project's own threads say of themselves to the system.

#include <algorithm>
#include <cerrno>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

// Names the calling thread (at most 15 characters), as top -H and a
// debugger show it. Every thread of the project's own is named "viewer-...";
// a thread it starts (oneTBB's, FFmpeg's) takes the name too.
inline void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Lowers the calling thread's priority by `niceness` levels, no lower than the
// lowest. Under load, each level gives a thread of normal priority about 1.25
// times the lowered thread's share of a busy processor. Threads of work that
// many run side by side (steps in flight, pictures) go below the threads a run
// waits on in order (reading, the steps' hand-over), so that those are never
// starved.
inline void lower_this_threads_priority(int niceness)
{
    constexpr int lowest = 19;
    const auto thread_id = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, thread_id);
    if (errno == 0)
        setpriority(PRIO_PROCESS, thread_id, std::min(now + niceness, lowest));
}
