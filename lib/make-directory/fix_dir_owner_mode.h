// Bringing a directory to its wanted owner, group and mode.
#pragma once

#include "make-directory/directory_attributes.h"

#include <sys/types.h>

// The creation mode of a directory that existed before it was asked for.
const mode_t existing_directory = (mode_t)-1;

// Gives the directory open as `fd` (or, with `fd` -1, named `name`) the
// owner and group of `wanted` and then, when a bit of its mode_bits differs
// from its mode (or is a set-id bit the owner change may have cleared), its
// mode in those bits, keeping the current values of the bits outside
// mode_bits. `made_mode` is the mode it was just made with, or
// existing_directory: by name, an existing directory is reached through a
// symbolic link, a made one never. Always closes `fd`. 0, or -1 with errno
// (ENOTDIR when it is no directory).
int fix_dir_owner_mode(int fd, const char *name, mode_t made_mode,
                       const directory_attributes *wanted);
