/*
 * Tests the mode for one file type after another; whatever none matches, a symbolic link included,
 * gives null.
 */
#include "common/file_kind.h"

const char* const folder_kind = "a folder";

const char* file_kind(mode_t mode)
{
    if (S_ISDIR(mode))
        return folder_kind;
    if (S_ISFIFO(mode))
        return "a pipe (FIFO)";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return nullptr;
}
