// Starting a program as a child process, looked up in PATH the way a shell
// does, as install starts its strip program.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <sys/types.h>

// Flag of spawn_attributes: the child gives each signal of
// attributes.default_signals its default action.
const uint16_t child_signal_defaults = 0x04;
// Flag of spawn_attributes: the child starts with attributes.signal_mask.
const uint16_t child_signal_mask = 0x08;
// Flag of spawn_attributes: the child starts with attributes.file_mode_mask
// as its file-creation mask.
const uint16_t child_file_mode_mask = 0x20;
// Flag of spawn_attributes: create the child with vfork.
const uint16_t child_by_vfork = 0x40;

// How the child is created: the flags word, the signal mask that
// child_signal_mask gives the child, the signals that
// child_signal_defaults gives their default action, and the file-creation
// mask that child_file_mode_mask gives it.
struct spawn_attributes {
    uint16_t flags;
    sigset_t signal_mask;
    sigset_t default_signals;
    mode_t file_mode_mask;
};

// What the child does before the program starts: enter the directory open
// as `working_dir_fd` (-1 for none), so that the program's relative names
// resolve there.
struct spawn_file_actions {
    int working_dir_fd;
};

// Sets every member of `attributes` to zero and both signal sets to the
// empty set.
// Cannot fail: returns 0.
int spawn_attributes_init(spawn_attributes *attributes);

// Stores `flags` in `attributes`: 0, or EINVAL (nothing stored) when the
// value is 128 or more.
int spawn_attributes_set_flags(spawn_attributes *attributes, unsigned flags);

// Stores the mask that child_signal_mask gives the child. Returns 0.
int spawn_attributes_set_signal_mask(spawn_attributes *attributes, const sigset_t &mask);

// Stores the file-creation mask that child_file_mode_mask gives the child
// (its permission bits). Returns 0.
int spawn_attributes_set_file_mode_mask(spawn_attributes *attributes, mode_t mask);

// Stores the signals that child_signal_defaults gives their default action
// in the child. Returns 0.
int spawn_attributes_set_default_signals(spawn_attributes *attributes, const sigset_t &signals);

// Releases `attributes`; nothing is held, so it only returns 0.
int spawn_attributes_release(spawn_attributes *attributes);

// Starts `program` with the argument vector `argv` and environment `envp`
// and stores the child's id in *child. A program name with a slash is
// executed as it is; any other is tried in each directory of PATH (an unset
// PATH is the system's default list, confstr's _CS_PATH) in order, an
// empty element standing for the working directory, going on to the next
// only after ENOENT, EACCES, ENOTDIR or ESTALE. With `actions` (null for none) the child enters its
// directory first; a relative program name or PATH element still means the
// same file as in this process, being taken against this process's working
// directory's absolute name. The child is made with vfork when
// `attributes` is null, has no flags or has child_by_vfork, else with fork.
// Returns 0 once a child exists, else the error number of the creation (or
// of reading the working directory's name); a child that cannot enter the
// directory or execute the program exits with status 127. The caller waits
// for it.
int spawn_with_path_search(pid_t *child, const char *program, const spawn_file_actions *actions,
                           const spawn_attributes *attributes, char *const argv[],
                           char *const envp[]);
