// Naming a file relative to a directory descriptor through /proc/self/fd,
// for calls that exist only in a by-name form.
#pragma once

// Size of the caller's buffer for proc_self_fd_name; longer names are
// allocated.
enum { proc_self_fd_buffer_size = 4032 };

// Size of the buffer for proc_self_fd_link: "/proc/self/fd/", the widest
// int and the terminator.
enum { proc_self_fd_link_size = 32 };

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

// Writes "/proc/self/fd/FD", the kernel's name of what `fd` holds, into
// `buffer` and returns it. Needs no probe: the caller handles a missing
// /proc through the failure of the call it makes with the name.
char *proc_self_fd_link(char (&buffer)[proc_self_fd_link_size], int fd);
