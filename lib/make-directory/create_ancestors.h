// Making the missing ancestors of a directory name, entering each one.
#pragma once

#include "chdir-long/trusted_walk.h"
#include "savewd/savewd.h"

#include <stddef.h>

// Makes `component` (relative to the working directory); `full_name` is the
// operand cut just after it, for messages. 0, or -1 with errno.
typedef int ancestor_maker(const char *full_name, const char *component, void *data);

// What the walk over the ancestors leaves its caller.
struct ancestors_walk {
    // The working directory where the walk stopped, AT_FDCWD, with its
    // status when the walk looked at it. Set it to working_directory_spot()
    // before the walk.
    walk_spot reached;
    // Why the walk stopped, when the rules of trusted_walk.h refused a
    // component; the caller reports it.
    walk_refusal refusal;
};

// The record to hand to create_ancestors.
ancestors_walk start_ancestors_walk();

// Walks `name` component by component from the left (leading slashes belong
// to the first one, "." is skipped, ".." is entered but not made): hands
// each component but the last to `make_ancestor` and then enters it through
// walk_trusted and savewd_enter, so an ancestor that exists already is
// simply entered, and a link or directory another user controls is not.
// Returns the offset of the last component, which is left to the caller;
// -1 with errno when a component could not be entered (`name` is then left
// cut after it, and errno is the making's error when entering found
// nothing), or when it was refused (walk->refusal then says why); or below
// -1 in a parent whose forked child does the work. Otherwise `name` is as
// it was.
ptrdiff_t create_ancestors(char *name, savewd *wd, ancestor_maker *make_ancestor, void *data,
                           ancestors_walk *walk);
