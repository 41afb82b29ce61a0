#pragma once

// What a path names where it is no regular file, in the words the tools'
// lines use.

#include <sys/stat.h>

// "a folder", "a pipe (FIFO)", "a character device", "a block device" or "a
// socket" for a file of that mode; null for a regular file.
const char* file_kind(mode_t mode);

// The words for a folder, as file_kind gives them.
extern const char* const folder_kind;
