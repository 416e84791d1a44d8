// Changing permission modes and owners by name, so that a name ending in a
// slash must name a directory (the kernel would otherwise act on a symbolic
// link or a non-directory). Each returns 0, or -1 with errno.
#pragma once

#include <sys/types.h>

// Sets the mode of `name` relative to the directory handle `dir_fd`; `flags`
// as for fchmodat (0: follow symbolic links). Library interface: neither
// program calls it (docs/kept-interfaces.md).
int fchmodat_compat(int dir_fd, const char *name, mode_t mode, int flags);

// chmod, except that a name ending with a slash must lstat successfully
// (its error otherwise) and as a directory (ENOTDIR otherwise) first.
int chmod_strict(const char *name, mode_t mode);

// Owner change that does not follow a final symbolic link: lchown, except
// that for a name ending in a slash the link's target directory is changed
// (through chown_strict) and a link whose target is not a directory fails.
// An lstat failing with EOVERFLOW is settled by a one-byte readlink: a
// symbolic link then fails with EOVERFLOW. A user or group id of all ones
// leaves that part unchanged.
int lchown_strict(const char *name, uid_t owner, gid_t group);

// chown, except that a name ending in a slash must stat successfully (or
// fail only with EOVERFLOW) first, so a name that resolves to a
// non-directory fails with ENOTDIR.
int chown_strict(const char *name, uid_t owner, gid_t group);
