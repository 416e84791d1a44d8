// Changing the owner and group of a file named relative to a directory
// handle, optionally without following a final symbolic link.
//
// Library interface: neither program calls it (install changes owners
// through a handle on the installed file); it stays whole with its tests,
// as docs/kept-interfaces.md lists.
#pragma once

#include <sys/types.h>

// Changes the owner of (`dir_fd`, `name`) to `uid` and `gid` (all ones:
// that half unchanged). `flags` is 0 or AT_SYMLINK_NOFOLLOW; a name ending
// in a slash always follows. The no-follow change goes through the process
// file system's name for the handle, and where that is unusable changes
// into the handle's directory and back (a failure to record or return to the
// working directory ends the process). 0, or -1 with errno.
int change_owner_at(int dir_fd, const char *name, uid_t uid, gid_t gid, int flags);
