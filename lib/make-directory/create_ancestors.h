// Making the missing ancestors of a directory name, entering each one.
#pragma once

#include "savewd/savewd.h"

#include <stddef.h>

// Makes `component` (relative to the working directory); `full_name` is the
// operand cut just after it, for messages. 0, or -1 with errno.
typedef int ancestor_maker(const char *full_name, const char *component, void *data);

// Walks `name` component by component from the left (leading slashes belong
// to the first one, "." is skipped, ".." is entered but not made): hands
// each component but the last to `make_ancestor` and then enters it with
// savewd_chdir, so an ancestor that exists already is simply entered.
// Returns the offset of the last component, which is left to the caller;
// -1 with errno when a component could not be entered (`name` is then left
// cut after it, and errno is the making's error when entering found
// nothing); or below -1 in a parent whose forked child does the work.
// Otherwise `name` is as it was.
ptrdiff_t create_ancestors(char *name, savewd *wd, ancestor_maker *make_ancestor, void *data);
