// The few attributes the copy engine gives a destination it made: fixed
// permission bits that let the owner rewrite it and, on request, the
// source's times. Owner, group and the source's mode are left to the caller.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

struct cp_options;

// Sets the permission bits of the destination to `mode` through `dest_fd`
// (through `dest_name` only when `dest_fd` is -1). 0, or -1 after the
// diagnostic "setting permissions for NAME".
int set_mode_or_report(const char *dest_name, int dest_fd, mode_t mode);

// With keep_source_times, gives the destination open as `dest_fd` (also
// reachable as `dest_relative` under the directory handle `dest_dir_fd`) the
// access and modification times of `source_status`; a failure there is
// reported and does not count. Then sets the mode to new_file_mode, unless
// `dest_status` (read from `dest_fd` after it was opened) shows exactly
// those twelve bits already. True when the mode is in place; false after its
// diagnostic.
bool apply_engine_attributes(const cp_options *options, const struct stat *source_status,
                             int dest_fd, const struct stat *dest_status, int dest_dir_fd,
                             const char *dest_relative, const char *dest_name);
