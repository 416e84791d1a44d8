// Making a directory with all its missing ancestors and giving it its owner,
// group and mode; an existing directory is only given them.
#pragma once

#include "make-directory/create_ancestors.h"
#include "make-directory/directory_attributes.h"
#include "savewd/savewd.h"

#include <sys/types.h>

// Told the name of a directory that was made.
typedef void dir_announcer(const char *dir, void *data);

// Makes `dir` (modified during the call, restored before it returns) and,
// when `make_ancestor` is given, its missing ancestors first, entering them
// with `wd` (restoring the working directory is the caller's business).
// The directory is made with a restricted mode while an owner change or
// special bits are pending, then given the owner, group and mode of
// `wanted`. `announce` (may be null) is told of the made directory, and
// `make_ancestor` and `announce` both get `data`. Prints one "cannot create directory %s", "cannot
// change permissions of %s" or "cannot change owner and permissions of %s"
// message and returns false on failure; true on success, and also in a
// parent whose forked child carries on with the work.
bool make_directory_path(char *dir, savewd *wd, ancestor_maker *make_ancestor, void *data,
                         dir_announcer *announce, const directory_attributes *wanted);
