// Renaming with the kernel's rename flags, and the same effect built from
// lookups and a plain rename where the kernel or the file system does not
// take the flags.
#pragma once

#include <stdio.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

// Renames `old_name` (relative to the directory handle `old_dir`) to
// `new_name` (relative to `new_dir`). `flags` is 0 or RENAME_NOREPLACE: with
// RENAME_NOREPLACE an existing new name is left alone and the call fails
// with EEXIST. When the kernel or the file system refuses the call (EINVAL,
// ENOSYS or EOPNOTSUPP), renameat_emulated does the work instead; with no
// replace that is a lookup and then a rename, two steps that another
// process can come between. 0, or -1 with errno.
int renameat_with_flags(int old_dir, const char *old_name, int new_dir, const char *new_name,
                        unsigned int flags);

// The rename of renameat_with_flags done without the kernel's flags. With
// RENAME_NOREPLACE an existing new name (also one that cannot be examined
// because of EOVERFLOW) fails with EEXIST, and another lookup failure than
// ENOENT is returned. When either name ends with a slash, both non-empty,
// the names must stand for directories: a missing old name fails with its
// lookup error; an existing new name that is not a directory fails with
// ENOTDIR, a new directory for an old non-directory with EISDIR; a missing
// new name fails with ENOENT unless the old name is a directory. Then a
// plain renameat. Flags other than RENAME_NOREPLACE fail with EINVAL, as
// they cannot be built from these steps. 0, or -1 with errno.
int renameat_emulated(int old_dir, const char *old_name, int new_dir, const char *new_name,
                      unsigned int flags);
