// Changing the mode of a name without following a final symbolic link.
#pragma once

#include <sys/types.h>

// chmod(name, mode) that refuses a symbolic link (EOPNOTSUPP) instead of
// changing its target. Works through a path-only descriptor and the process
// file system, and by name where that file system is missing. A name ending
// in a slash must be a directory (ENOTDIR). 0, or -1 with errno.
int change_mode_no_follow(const char *name, mode_t mode);
