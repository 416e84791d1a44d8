// Bringing a directory to its wanted owner, group and mode.
#pragma once

#include <sys/types.h>

// The creation mode of a directory that existed before it was asked for.
const mode_t existing_directory = (mode_t)-1;

// Gives the directory open as `fd` (or, with `fd` -1, named `name`) the
// owner `owner` and group `group` (all ones: unchanged) and then, if any
// bit of `mode_bits` is off, the mode `mode` in those bits, keeping the
// current values of the bits outside `mode_bits`. `made_mode` is the mode it
// was just made with, or existing_directory: by name, an existing directory
// is reached through a symbolic link, a made one never. Always closes `fd`.
// 0, or -1 with errno (ENOTDIR when it is no directory).
int fix_dir_owner_mode(int fd, const char *name, mode_t made_mode, uid_t owner, gid_t group,
                       mode_t mode, mode_t mode_bits);
