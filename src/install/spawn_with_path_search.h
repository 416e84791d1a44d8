// Starting a program as a child process, looked up in PATH the way a shell
// does, as install starts its strip program.
#pragma once

#include <stdint.h>
#include <sys/types.h>

// Flag of spawn_attributes: create the child with vfork.
const uint16_t child_by_vfork = 0x40;

// How the child is created; only the flags word is used.
struct spawn_attributes {
    uint16_t flags;
};

// Sets every member of `attributes` to zero. Cannot fail: returns 0.
int spawn_attributes_init(spawn_attributes *attributes);

// Stores `flags` in `attributes`: 0, or EINVAL (nothing stored) when the
// value is 128 or more.
int spawn_attributes_set_flags(spawn_attributes *attributes, unsigned flags);

// Releases `attributes`; nothing is held, so it only returns 0.
int spawn_attributes_release(spawn_attributes *attributes);

// Starts `program` with the argument vector `argv` and environment `envp`
// and stores the child's id in *child. A program name with a slash is
// executed as it is; any other is tried in each directory of PATH (an unset
// PATH is the empty list) in order, an empty element standing for the
// working directory, going on to the next only after ENOENT, EACCES,
// ENOTDIR or ESTALE. The child is made with vfork when `attributes` is null,
// has no flags or has child_by_vfork, else with fork. Returns 0 once a child
// exists, else the error number of the creation; a child that cannot
// execute the program exits with status 127. The caller waits for it.
int spawn_with_path_search(pid_t *child, const char *program, const spawn_attributes *attributes,
                           char *const argv[], char *const envp[]);
