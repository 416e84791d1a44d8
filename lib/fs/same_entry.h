// Whether two names denote the same directory entry.
#pragma once

// True when `name1` relative to the directory handle `dir_fd1` and `name2`
// relative to `dir_fd2` have equal final components (trailing slashes aside)
// in the same parent directory (equal device and inode). Different final
// components answer false without touching the file system. A parent that
// cannot be examined (fstatat, not following a final link) ends the program
// with status 1 and a diagnostic naming that parent.
bool same_directory_entry(int dir_fd1, const char *name1, int dir_fd2, const char *name2);
