// The few attributes the copy engine gives a destination it made: fixed
// permission bits that let the owner rewrite it and, on request, the
// source's times. Owner, group and the source's mode are left to the caller.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

struct cp_options;
struct file_pair;

// Sets the permission bits of the destination to `mode` through
// files->dest_fd. Of the record only the descriptor and the full name
// files->dest.name, for the message, are used. 0, or -1 after the
// diagnostic "setting permissions for NAME".
int set_mode_or_report(const file_pair *files, mode_t mode);

// With keep_source_times, gives the destination open as files->dest_fd
// (also reachable as files->dest) the access and modification times of
// files->source_status; a failure there is reported and does not count.
// Then sets the mode to new_file_mode, unless files->dest_status (read from
// the descriptor after it was opened) shows exactly those twelve bits
// already. True when the mode is in place; false after its diagnostic.
bool apply_engine_attributes(const file_pair *files, const cp_options *options);
