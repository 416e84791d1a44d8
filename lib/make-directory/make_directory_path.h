// Making a directory with all its missing ancestors and giving it its owner,
// group and mode; an existing directory is only given them.
#pragma once

#include "make-directory/create_ancestors.h"
#include "savewd/savewd.h"

#include <sys/types.h>

// Told the name of a directory that was made.
typedef void dir_announcer(const char *dir, void *data);

// Makes `dir` (modified during the call, restored before it returns) and,
// when `make_ancestor` is given, its missing ancestors first, entering them
// with `wd` (restoring the working directory is the caller's business).
// The directory is made with a restricted mode while an owner change or
// special bits are pending, then `owner`, `group` (all ones: unchanged) and
// `mode` in the bits `mode_bits` are set. `announce` (may be null) is told
// of the made directory. Prints one "cannot create directory %s", "cannot
// change permissions of %s" or "cannot change owner and permissions of %s"
// message and returns false on failure; true on success, and also in a
// parent whose forked child carries on with the work.
bool make_directory_path(char *dir, savewd *wd, ancestor_maker *make_ancestor, void *data,
                         mode_t mode, dir_announcer *announce, mode_t mode_bits, uid_t owner,
                         gid_t group);
