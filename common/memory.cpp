#include "common/memory.h"

#include <malloc.h>

#include <mutex>

namespace {

// glibc refuses a mapping threshold above 32 MiB; the working buffers of one
// stripe or one strip stay below it, so they come from the heap.
constexpr int largest_heap_block = 32 * 1024 * 1024;
// Freed memory is kept until this much lies unused at the top of the heap.
constexpr int kept_free_memory = 1024 * 1024 * 1024;

}  // namespace

void keep_freed_memory()
{
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, largest_heap_block);
        mallopt(M_TRIM_THRESHOLD, kept_free_memory);
    });
}

void bound_memory_arenas(int arenas) { mallopt(M_ARENA_MAX, arenas); }
