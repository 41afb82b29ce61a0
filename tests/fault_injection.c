/* A library the tests preload into viewer-export to make one of the calls it
 * makes fail, as a full disk, a broken device or a starved compressor would:
 *
 *   FAULT_CALL   write, close, fdatasync, rename or open (the file calls),
 *                compress or compressor (libdeflate's compression, and the
 *                making of a compressor, as when memory runs out), allocate
 *                (OpenCV's allocation of an image's memory, cv::fastMalloc,
 *                as when memory runs out: OpenCV raises its own error)
 *   FAULT_PATH   the file calls fail only for a path holding this text (the
 *                descriptor's path as /proc/self/fd names it, or either
 *                name of a rename)
 *   FAULT_THREAD allocations fail only on threads of this name, each thread
 *                counting its own
 *   FAULT_ERRNO  the error a file call fails with: ENOSPC, EIO, EFBIG or EDQUOT
 *   FAULT_AFTER  how many matching calls go through before the first failure
 *                (read at each call: a process may change it as it goes)
 *
 * Every matching call after those fails. Apart from failures, a run can be
 * slowed, so that a test can stop it part-way:
 *
 *   FAULT_SLOW_MS    every read of a file whose path holds FAULT_SLOW_PATH
 *                    first sleeps this long
 *
 * And a run can be watched, so that a test can tell how each of its files
 * got its name:
 *
 *   WATCH_FOLDER  an absolute path with no links in it: the folder watched
 *   WATCH_LOG     the file each call below is told in, one line a call
 *
 * Every open, openat, creat or fopen with write access (done or not),
 * every rename, renameat, renameat2, link, linkat, symlink and symlinkat
 * done, whose name (or either name) lies inside the folder, and every write
 * on a descriptor opened there for writing, is a line of tab-separated
 * fields:
 *
 *   open     FLAGS (hex, or fopen's mode)  PATH
 *   write    -                             PATH (the descriptor's name now)
 *   rename   file, dir, link or other (what the source was)  FROM  TO
 *   exchange as rename                     FROM  TO
 *   link     -                             FROM  TO
 *   symlink  -                             TARGET  PATH
 *
 * each path absolute, its folder's links resolved. The processes of a run
 * write into one log at once: each line is one write(2) of a file opened
 * with O_APPEND, so lines never mix.
 *
 * Nothing else changes. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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

/* The watching (WATCH_FOLDER, WATCH_LOG). */

/* Descriptors opened for writing inside the folder, by number: their writes
 * are told. Higher numbers than this are not watched. */
#define WATCHED_FDS 65536
static atomic_uchar watched_fds[WATCHED_FDS];

static int watching(void) { return getenv("WATCH_FOLDER") != NULL && getenv("WATCH_LOG") != NULL; }

/* Whether an absolute path lies inside the watched folder. */
static int inside(const char* path)
{
    const char* folder = getenv("WATCH_FOLDER");
    const size_t n = strlen(folder);
    return strncmp(path, folder, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

/* path, relative to the folder at (AT_FDCWD: the working folder), as an
 * absolute name whose folder has its links resolved; the name itself is
 * kept, so that a link is named, not what it points to. Where the folder
 * is missing (the call will fail), the joined name as it is; a name too
 * long for a path is cut (the call fails all the same). */
static void absolute(int at, const char* path, char out[PATH_MAX])
{
    char joined[PATH_MAX] = "";
    if (path[0] != '/') {
        if (at == AT_FDCWD) {
            if (getcwd(joined, sizeof joined) == NULL)
                joined[0] = '\0';
        } else {
            char link[64];
            snprintf(link, sizeof link, "/proc/self/fd/%d", at);
            const ssize_t got = readlink(link, joined, sizeof joined - 1);
            joined[got > 0 ? got : 0] = '\0';
        }
        strncat(joined, "/", sizeof joined - strlen(joined) - 1);
    }
    strncat(joined, path, sizeof joined - strlen(joined) - 1);
    char* slash = strrchr(joined, '/');
    const char* name = slash + 1;
    char folder[PATH_MAX];
    if (strcmp(name, "") == 0 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        if (realpath(joined, out) == NULL)
            memcpy(out, joined, sizeof joined);
        return;
    }
    *slash = '\0';
    if (realpath(joined[0] != '\0' ? joined : "/", folder) == NULL) {
        *slash = '/';
        memcpy(out, joined, sizeof joined);
        return;
    }
    if (snprintf(out, PATH_MAX, "%s/%s", strcmp(folder, "/") == 0 ? "" : folder, name) < 0)
        out[0] = '\0';
}

/* One line of the log, in one write, for every process of the run. */
static void tell(const char* call, const char* kind, const char* first, const char* second)
{
    char line[3 * PATH_MAX];
    const int n = snprintf(line, sizeof line, "%s\t%s\t%s%s%s\n", call, kind, first, second != NULL ? "\t" : "",
                           second != NULL ? second : "");
    if (n <= 0 || (size_t)n >= sizeof line)
        return;
    const int fd = NEXT("open", int (*)(const char*, int, ...))(getenv("WATCH_LOG"),
                                                                O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    NEXT("write", ssize_t (*)(int, const void*, size_t))(fd, line, (size_t)n);
    NEXT("close", int (*)(int))(fd);
}

static int for_writing(int flags) { return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)); }

/* After an open that gave fd (or failed, fd < 0). */
static void watch_open(int at, const char* path, int flags, int fd)
{
    if (!watching() || !for_writing(flags))
        return;
    const int saved = errno;  /* a failed open's, for the caller */
    char name[PATH_MAX], hex[16];
    absolute(at, path, name);
    if (inside(name)) {
        snprintf(hex, sizeof hex, "%x", (unsigned)flags);
        tell("open", hex, name, NULL);
        if (fd >= 0 && fd < WATCHED_FDS)
            atomic_store(&watched_fds[fd], 1);
    }
    errno = saved;
}

static void watch_fopen(const char* path, const char* mode)
{
    if (!watching() || strpbrk(mode, "wa+") == NULL)
        return;
    const int saved = errno;
    char name[PATH_MAX];
    absolute(AT_FDCWD, path, name);
    if (inside(name))
        tell("open", mode, name, NULL);
    errno = saved;
}

static void watch_write(int fd)
{
    if (fd < 0 || fd >= WATCHED_FDS || !atomic_load(&watched_fds[fd]) || !watching())
        return;
    const int saved = errno;
    char link[64], name[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, name, sizeof name - 1);
    if (n >= 0) {
        name[n] = '\0';
        tell("write", "-", name, NULL);
    }
    errno = saved;
}

/* What the source of a rename is, asked before the call: afterwards it is
 * gone. */
static const char* source_kind(int at, const char* from)
{
    if (!watching())
        return "-";
    const int saved = errno;
    char source[PATH_MAX];
    absolute(at, from, source);
    struct stat status;
    const char* kind = lstat(source, &status) != 0 ? "none"
                       : S_ISDIR(status.st_mode)   ? "dir"
                       : S_ISREG(status.st_mode)   ? "file"
                       : S_ISLNK(status.st_mode)   ? "link"
                                                   : "other";
    errno = saved;
    return kind;
}

/* After a call that gave a file a second name (a rename, a link), where it
 * did (result 0): a call that failed named nothing. */
static void watch_naming(const char* call, const char* kind, int result, int from_at, const char* from, int to_at,
                         const char* to)
{
    if (result != 0 || !watching())
        return;
    const int saved = errno;
    char source[PATH_MAX], target[PATH_MAX];
    if (strcmp(call, "symlink") == 0)
        snprintf(source, sizeof source, "%s", from);  /* text, not a file */
    else
        absolute(from_at, from, source);
    absolute(to_at, to, target);
    if (inside(target) || (strcmp(call, "symlink") != 0 && inside(source)))
        tell(call, kind, source, target);
    errno = saved;
}

ssize_t write(int fd, const void* data, size_t size)
{
    if (is("write") && fd_matches(fd) && fails_now()) {
        errno = fault_errno();
        return -1;
    }
    watch_write(fd);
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
    /* Before the close: once closed, the number may be another thread's. */
    if (fd >= 0 && fd < WATCHED_FDS)
        atomic_store(&watched_fds[fd], 0);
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
    const char* kind = source_kind(AT_FDCWD, from);
    const int result = NEXT("rename", int (*)(const char*, const char*))(from, to);
    watch_naming("rename", kind, result, AT_FDCWD, from, AT_FDCWD, to);
    return result;
}

int renameat(int from_at, const char* from, int to_at, const char* to)
{
    const char* kind = source_kind(from_at, from);
    const int result = NEXT("renameat", int (*)(int, const char*, int, const char*))(from_at, from, to_at, to);
    watch_naming("rename", kind, result, from_at, from, to_at, to);
    return result;
}

int renameat2(int from_at, const char* from, int to_at, const char* to, unsigned flags)
{
    const char* kind = source_kind(from_at, from);
    const int result =
        NEXT("renameat2", int (*)(int, const char*, int, const char*, unsigned))(from_at, from, to_at, to, flags);
    watch_naming(flags & RENAME_EXCHANGE ? "exchange" : "rename", kind, result, from_at, from, to_at, to);
    return result;
}

int link(const char* from, const char* to)
{
    const int result = NEXT("link", int (*)(const char*, const char*))(from, to);
    watch_naming("link", "-", result, AT_FDCWD, from, AT_FDCWD, to);
    return result;
}

int linkat(int from_at, const char* from, int to_at, const char* to, int flags)
{
    const int result =
        NEXT("linkat", int (*)(int, const char*, int, const char*, int))(from_at, from, to_at, to, flags);
    watch_naming("link", "-", result, from_at, from, to_at, to);
    return result;
}

int symlink(const char* target, const char* path)
{
    const int result = NEXT("symlink", int (*)(const char*, const char*))(target, path);
    watch_naming("symlink", "-", result, AT_FDCWD, target, AT_FDCWD, path);
    return result;
}

int symlinkat(const char* target, int at, const char* path)
{
    const int result = NEXT("symlinkat", int (*)(const char*, int, const char*))(target, at, path);
    watch_naming("symlink", "-", result, AT_FDCWD, target, at, path);
    return result;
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
    const int fd = NEXT("open", int (*)(const char*, int, ...))(path, flags, mode);
    watch_open(AT_FDCWD, path, flags, fd);
    return fd;
}

/* The other names an open goes by: the 64-bit ones (a program built with
 * large files calls those), the checked ones of _FORTIFY_SOURCE, and those
 * relative to a folder. They are watched only; none is made to fail. */
#define OPEN_MODE(flags, mode)                                     \
    mode_t mode = 0;                                               \
    if ((flags) & (O_CREAT | O_TMPFILE)) {                         \
        va_list arguments;                                         \
        va_start(arguments, flags);                                \
        mode = va_arg(arguments, mode_t);                          \
        va_end(arguments);                                         \
    }

int open64(const char* path, int flags, ...)
{
    OPEN_MODE(flags, mode)
    const int fd = NEXT("open64", int (*)(const char*, int, ...))(path, flags, mode);
    watch_open(AT_FDCWD, path, flags, fd);
    return fd;
}

int openat(int at, const char* path, int flags, ...)
{
    OPEN_MODE(flags, mode)
    const int fd = NEXT("openat", int (*)(int, const char*, int, ...))(at, path, flags, mode);
    watch_open(at, path, flags, fd);
    return fd;
}

int openat64(int at, const char* path, int flags, ...)
{
    OPEN_MODE(flags, mode)
    const int fd = NEXT("openat64", int (*)(int, const char*, int, ...))(at, path, flags, mode);
    watch_open(at, path, flags, fd);
    return fd;
}

int __open_2(const char* path, int flags)
{
    const int fd = NEXT("__open_2", int (*)(const char*, int))(path, flags);
    watch_open(AT_FDCWD, path, flags, fd);
    return fd;
}

int __open64_2(const char* path, int flags)
{
    const int fd = NEXT("__open64_2", int (*)(const char*, int))(path, flags);
    watch_open(AT_FDCWD, path, flags, fd);
    return fd;
}

int __openat_2(int at, const char* path, int flags)
{
    const int fd = NEXT("__openat_2", int (*)(int, const char*, int))(at, path, flags);
    watch_open(at, path, flags, fd);
    return fd;
}

int __openat64_2(int at, const char* path, int flags)
{
    const int fd = NEXT("__openat64_2", int (*)(int, const char*, int))(at, path, flags);
    watch_open(at, path, flags, fd);
    return fd;
}

int creat(const char* path, mode_t mode)
{
    const int fd = NEXT("creat", int (*)(const char*, mode_t))(path, mode);
    watch_open(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, fd);
    return fd;
}

int creat64(const char* path, mode_t mode)
{
    const int fd = NEXT("creat64", int (*)(const char*, mode_t))(path, mode);
    watch_open(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, fd);
    return fd;
}

/* A stream's writes go through the C library's own calls, unseen: only its
 * opening is told. */
FILE* fopen(const char* path, const char* mode)
{
    FILE* file = NEXT("fopen", FILE* (*)(const char*, const char*))(path, mode);
    watch_fopen(path, mode);
    return file;
}

FILE* fopen64(const char* path, const char* mode)
{
    FILE* file = NEXT("fopen64", FILE* (*)(const char*, const char*))(path, mode);
    watch_fopen(path, mode);
    return file;
}

/* A library's own function of that name. Where the library came with a
 * module loaded by dlopen (as Python loads the package's), it is outside
 * what RTLD_NEXT searches, and is found among the loaded objects by the
 * start of its file name instead. */
struct wanted_library {
    const char* name;
    void* handle;
};

static int find_loaded(struct dl_phdr_info* info, size_t size, void* data)
{
    (void)size;
    struct wanted_library* wanted = data;
    const char* file = strrchr(info->dlpi_name, '/');
    file = file != NULL ? file + 1 : info->dlpi_name;
    if (strncmp(file, wanted->name, strlen(wanted->name)) != 0)
        return 0;
    wanted->handle = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
    return 1;
}

static void* library_function(const char* library, const char* name)
{
    void* function = dlsym(RTLD_NEXT, name);
    if (function == NULL) {
        struct wanted_library wanted = {library, NULL};
        dl_iterate_phdr(find_loaded, &wanted);
        if (wanted.handle != NULL) {
            function = dlsym(wanted.handle, name);
            dlclose(wanted.handle);  /* still loaded: the module holds it */
        }
    }
    return function;
}

#define LIBDEFLATE_NAME "libdeflate.so."
static void* deflate_function(const char* name) { return library_function(LIBDEFLATE_NAME, name); }

struct libdeflate_compressor* libdeflate_alloc_compressor(int level)
{
    if (is("compressor") && fails_now())
        return NULL;
    return ((struct libdeflate_compressor* (*)(int))deflate_function("libdeflate_alloc_compressor"))(level);
}

size_t libdeflate_zlib_compress(struct libdeflate_compressor* c, const void* in, size_t in_size, void* out,
                                size_t out_size)
{
    if (is("compress") && fails_now())
        return 0;
    return ((size_t (*)(struct libdeflate_compressor*, const void*, size_t, void*, size_t))deflate_function(
        "libdeflate_zlib_compress"))(c, in, in_size, out, out_size);
}

/* OpenCV's cv::fastMalloc(size_t), by its C++ name: the memory of every
 * image. A failing call asks for more than any machine has, so that OpenCV
 * raises its own out-of-memory error as it would. */
#define OPENCV_CORE_NAME "libopencv_core.so."
#define FAST_MALLOC_NAME "_ZN2cv10fastMallocEm"
static _Thread_local long allocations_here;  /* FAULT_THREAD's count, each thread its own */

static int on_fault_thread(void)
{
    const char* wanted = getenv("FAULT_THREAD");
    char name[16] = "";  /* the kernel's longest thread name, and its end */
    return wanted == NULL || (prctl(PR_GET_NAME, name) == 0 && strcmp(name, wanted) == 0);
}

void* _ZN2cv10fastMallocEm(size_t size)
{
    static void* next;  /* found once; every thread finds the same */
    void* (*fast_malloc)(size_t) = __atomic_load_n(&next, __ATOMIC_ACQUIRE);
    if (fast_malloc == NULL) {
        fast_malloc = library_function(OPENCV_CORE_NAME, FAST_MALLOC_NAME);
        __atomic_store_n(&next, fast_malloc, __ATOMIC_RELEASE);
    }
    if (is("allocate") && on_fault_thread()) {
        const char* after = getenv("FAULT_AFTER");
        const int fails = getenv("FAULT_THREAD") != NULL ? allocations_here++ >= (after != NULL ? atol(after) : 0)
                                                         : fails_now();
        if (fails)
            size = (size_t)1 << 62;
    }
    return fast_malloc(size);
}
