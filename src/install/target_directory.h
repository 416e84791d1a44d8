// The directory that the directory forms install into, opened once and
// kept for the whole run.
#pragma once

#include "chdir-long/trusted_walk.h"

// The handle of a -t directory that is missing and is to be made with the
// first file (-D).
const int target_directory_missing = -1;

// The target directory of the forms SOURCE... DIRECTORY and -t DIRECTORY:
// its operand text, used to form destination names, and its handle.
struct target_directory {
    const char *name;
    // An open path-only descriptor, AT_FDCWD for the working directory, or
    // target_directory_missing.
    int handle;
};

// True when `name` is ".", optionally followed by groups of slashes each
// followed by a single ".", optionally ending in slashes: ".", "./", "./.",
// ".//./". Such a name is the working directory. Looks at no file.
bool names_working_directory(const char *name);

// A directory handle for `name`: AT_FDCWD, without any system call, when
// names_working_directory(name); otherwise a descriptor opened path-only as
// a directory by open_trusted_directory, which the caller keeps open for the
// rest of the run; -1 with errno when `name` is no directory or cannot be
// reached, or when the walk was refused: *refusal then says why (its kind
// is not_refused otherwise).
int open_target_directory(const char *name, walk_refusal *refusal);
