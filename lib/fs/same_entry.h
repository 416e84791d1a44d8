// Whether two names denote the same directory entry, and whether two
// statuses are of one file.
#pragma once

#include <sys/stat.h>

// True when *a and *b have equal device and inode numbers: they describe
// one file, whatever names or descriptors led to it.
bool same_inode(const struct stat *a, const struct stat *b);

// True when `name1` relative to the directory handle `dir_fd1` and `name2`
// relative to `dir_fd2` have equal final components (trailing slashes aside)
// in the same parent directory (equal device and inode). Different final
// components answer false without touching the file system. A parent that
// cannot be examined (fstatat, not following a final link) ends the program
// through report_fatal with a diagnostic naming that parent.
bool same_directory_entry(int dir_fd1, const char *name1, int dir_fd2, const char *name2);
