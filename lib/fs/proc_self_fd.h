// Naming a file relative to a directory descriptor through /proc/self/fd,
// for calls that exist only in a by-name form.
#pragma once

// Size of the caller's buffer for proc_self_fd_name; longer names are
// allocated.
enum { proc_self_fd_buffer_size = 4032 };

// Whether /proc/self/fd can name files relative to a descriptor: 0 not yet
// known, 1 works, -1 does not. Probed once, by the first non-empty request.
extern int proc_self_fd_support;

// "/proc/self/fd/FD/NAME" for the directory descriptor `fd` and the relative
// `name`, built in `buffer` when it fits (proc_self_fd_buffer_size bytes),
// else in newly allocated memory that the caller frees when the result
// differs from `buffer`. An empty name gives the empty text in `buffer`.
// Null when /proc/self/fd is unusable (errno unspecified) or allocation fails
// (ENOMEM).
char *proc_self_fd_name(char *buffer, int fd, const char *name);
