/* A library the tests preload into viewer-export to make one of the calls it
 * makes fail, as a full disk, a broken device or a starved compressor would:
 *
 *   FAULT_CALL   write, close, fdatasync, rename or open (the file calls),
 *                compress or compressor (libdeflate's compression, and the
 *                making of a compressor, as when memory runs out)
 *   FAULT_PATH   the file calls fail only for a path holding this text (the
 *                descriptor's path as /proc/self/fd names it, or either
 *                name of a rename)
 *   FAULT_ERRNO  the error a file call fails with: ENOSPC, EIO, EFBIG or EDQUOT
 *   FAULT_AFTER  how many matching calls go through before the first failure
 *
 * Every matching call after those fails. Apart from failures, a run can be
 * slowed, so that a test can stop it part-way:
 *
 *   FAULT_SLOW_MS    every read of a file whose path holds FAULT_SLOW_PATH
 *                    first sleeps this long
 *
 * Nothing else changes. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>
#include <libdeflate.h>

static const char* fault_call(void)
{
    const char* call = getenv("FAULT_CALL");
    return call != NULL ? call : "";
}

static int fault_errno(void)
{
    const char* name = getenv("FAULT_ERRNO");
    if (name == NULL || strcmp(name, "ENOSPC") == 0)
        return ENOSPC;
    if (strcmp(name, "EIO") == 0)
        return EIO;
    if (strcmp(name, "EFBIG") == 0)
        return EFBIG;
    if (strcmp(name, "EDQUOT") == 0)
        return EDQUOT;
    return atoi(name);
}

static int path_matches(const char* path)
{
    const char* wanted = getenv("FAULT_PATH");
    return wanted == NULL || (path != NULL && strstr(path, wanted) != NULL);
}

static int fd_path_holds(int fd, const char* wanted)
{
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return 0;
    path[n] = '\0';
    return strstr(path, wanted) != NULL;
}

static int fd_matches(int fd)
{
    const char* wanted = getenv("FAULT_PATH");
    return wanted == NULL || fd_path_holds(fd, wanted);
}

/* Whether this matching call is past the ones let through. */
static int fails_now(void)
{
    static atomic_long seen;
    const char* after = getenv("FAULT_AFTER");
    return atomic_fetch_add(&seen, 1) >= (after != NULL ? atol(after) : 0);
}

static int is(const char* call) { return strcmp(fault_call(), call) == 0; }

#define NEXT(name, type) ((type)dlsym(RTLD_NEXT, name))

ssize_t write(int fd, const void* data, size_t size)
{
    if (is("write") && fd_matches(fd) && fails_now()) {
        errno = fault_errno();
        return -1;
    }
    return NEXT("write", ssize_t (*)(int, const void*, size_t))(fd, data, size);
}

ssize_t read(int fd, void* data, size_t size)
{
    const char* slow = getenv("FAULT_SLOW_MS");
    const char* wanted = getenv("FAULT_SLOW_PATH");
    if (slow != NULL && wanted != NULL && fd_path_holds(fd, wanted))
        usleep((useconds_t)atol(slow) * 1000);
    return NEXT("read", ssize_t (*)(int, void*, size_t))(fd, data, size);
}

int close(int fd)
{
    const int matches = is("close") && fd_matches(fd);
    const int closed = NEXT("close", int (*)(int))(fd);
    if (closed == 0 && matches && fails_now()) {
        errno = fault_errno();
        return -1;  /* closed all the same, as Linux does after a failed flush */
    }
    return closed;
}

int fdatasync(int fd)
{
    if (is("fdatasync") && fd_matches(fd) && fails_now()) {
        errno = fault_errno();
        return -1;
    }
    return NEXT("fdatasync", int (*)(int))(fd);
}

int rename(const char* from, const char* to)
{
    if (is("rename") && (path_matches(from) || path_matches(to)) && fails_now()) {
        errno = fault_errno();
        return -1;
    }
    return NEXT("rename", int (*)(const char*, const char*))(from, to);
}

int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    if (is("open") && (flags & O_CREAT) && path_matches(path) && fails_now()) {
        errno = fault_errno();
        return -1;
    }
    return NEXT("open", int (*)(const char*, int, ...))(path, flags, mode);
}

struct libdeflate_compressor* libdeflate_alloc_compressor(int level)
{
    if (is("compressor") && fails_now())
        return NULL;
    return NEXT("libdeflate_alloc_compressor", struct libdeflate_compressor* (*)(int))(level);
}

size_t libdeflate_zlib_compress(struct libdeflate_compressor* c, const void* in, size_t in_size, void* out,
                                size_t out_size)
{
    if (is("compress") && fails_now())
        return 0;
    return NEXT("libdeflate_zlib_compress", size_t (*)(struct libdeflate_compressor*, const void*, size_t, void*,
                                                       size_t))(c, in, in_size, out, out_size);
}
