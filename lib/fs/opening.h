// Opening files so that a directory request is honoured even where the
// kernel ignores it, close-on-exec is set even where the kernel rejects the
// flag, and standard input, output and error are never taken over by a file
// this process opens. Every call returns -1 (or null) with errno on failure.
#pragma once

#include <dirent.h>
#include <sys/types.h>

// Whether the kernel accepts O_CLOEXEC on open (open_cloexec_support) and on
// openat (openat_cloexec_support): 0 not yet known, 1 works, -1 does not.
// Learned by the first call that asks for the flag, never probed again.
extern int open_cloexec_support;
extern int openat_cloexec_support;

// open(name, flags, mode) with two additions. With O_DIRECTORY the name is
// looked up first (lstat with O_NOFOLLOW, else stat): an existing
// non-directory fails with ENOTDIR without being opened, and a failed lookup
// fails with its error unless O_CREAT is given and the error is ENOENT; the
// opened descriptor must then fstat as a directory, else it is closed and
// the result is ENOTDIR (or the fstat error). With O_CLOEXEC a kernel that
// rejects the flag gets the call without it and the flag set afterwards.
// `mode` is read only with O_CREAT. May return descriptors 0 to 2.
int open_compat(const char *name, int flags, mode_t mode = 0);

// The same relative to the directory handle `dir_fd` (an open directory or
// AT_FDCWD); the O_DIRECTORY lookup is fstatat, not following a final link
// when O_NOFOLLOW is given.
int openat_compat(int dir_fd, const char *name, int flags, mode_t mode = 0);

// Turns FD_CLOEXEC on (`on` true) or off for `fd`, writing the descriptor
// flags only when they change. 0, or -1 with errno.
int set_close_on_exec(int fd, bool on);

// A descriptor 0, 1 or 2 is duplicated to the lowest free number from 3 on
// and then closed; the duplicate is returned, or -1 with the duplication's
// errno (the original closed all the same). Any other value, -1 included, is
// returned unchanged.
int move_fd_above_stdio(int fd);

// open_compat that never returns a descriptor from 0 to 2.
int open_above_stdio(const char *name, int flags, mode_t mode = 0);

// openat_compat that never returns a descriptor from 0 to 2.
int openat_above_stdio(int dir_fd, const char *name, int flags, mode_t mode = 0);

// What openat_refusing_links returns when the kernel cannot answer alone.
const int open_needs_walk = -2;

// Opens `name` relative to `dir_fd` with `flags` (plus close-on-exec) in one
// call that refuses every symbolic link on the way. A descriptor (it may be
// 0 to 2); -1 with the errno of an ordinary open of the name; or
// open_needs_walk when a link is on the way, the lookup would cross what
// the call does not resolve, or the kernel lacks the call (remembered for
// the rest of the run): the caller then walks the name itself.
int openat_refusing_links(int dir_fd, const char *name, int flags);

// Opens the directory `name` relative to `dir_fd` for reading (close-on-exec,
// directory only, non-blocking, no controlling terminal, never 0 to 2, plus
// `extra_flags` such as O_NOFOLLOW) and makes it a directory stream. On
// success the stream's descriptor is also stored in *fd_out; it belongs to
// the stream and closes with it. On failure nothing is left open, errno is
// the failing step's, and *fd_out is untouched.
DIR *open_directory_at(int dir_fd, const char *name, int extra_flags, int *fd_out);

// Closes `fd` on a failure path, leaving errno as the failure set it.
void close_keeping_errno(int fd);
