#pragma once

// Keeps freed memory in the process for the next frame instead of giving it
// back to the system. OpenCV's filters take buffers of many megabytes on every
// call; by default glibc maps blocks that large afresh and unmaps them when
// freed, so that every call pays for clearing new pages: half the time of a
// step at 4K. It sets the process's allocator once, however often it is called
// and from however many threads; it changes no result.
void keep_freed_memory();

// Allows the allocator at most `arenas` heaps, however many threads there are.
// glibc gives threads that allocate at the same time heaps of their own, up to
// eight a processor, and each heap keeps what was freed in it (see
// keep_freed_memory), so a server whose requests run on many threads holds the
// peak of each. For a process that must stay within a share of the machine's
// memory; the viewers do not call it.
void bound_memory_arenas(int arenas);
