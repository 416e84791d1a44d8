// Opening a file to read it by a name that may lead through other users'
// symbolic links, without reading for root what those users could not read
// themselves. For a process whose effective user is root:
//
// - A name with no link on its way is opened as an ordinary open would.
// - Links owned by root are followed as the kernel would follow them.
// - From a link owned by another user V on (the file itself, or a
//   directory on its way), the rest of the name, that link included, is
//   looked up and the file opened with V's file-system identity: V's user
//   id, V's primary group and V's supplementary groups from the user and
//   group databases. The kernel then decides, as it would for V, whether
//   each directory may be searched and the file read: a root:root 0640 file
//   is not V's to read, though root's own groups would pass.
// - A link of a third user met while V's identity is held is refused: the
//   file would have to be readable by both, and only one identity can ask.
// - Where the kernel refuses to follow a link in a world-writable sticky
//   directory (protected symbolic links), the open fails with EACCES as an
//   ordinary open does.
//
// A process of any other effective user cannot take another user's
// identity and opens the name as an ordinary open would: it reads only what
// it may read itself. The working directory the name starts from is not
// judged.
#pragma once

#include "chdir-long/trusted_walk.h"

// Opens `name` (relative to the working directory unless absolute) under
// the rules above with the access mode and flags `flags` (O_RDONLY, say;
// never O_CREAT, O_PATH or O_NOFOLLOW). A descriptor that is close-on-exec
// and above the standard streams, which the caller closes, with
// refusal->kind not_refused; -1 with errno on an ordinary failure, with the
// error an ordinary open gives (ENOENT, ENOTDIR, EACCES, ELOOP after 40
// links, ENAMETOOLONG). -1 with errno EPERM and *refusal filled in
// (foreign_link, the link as the name spells it, or as a link's target
// spells it after the name of that link's directory) when V could not reach
// or read the file, when V is unknown to the user database, or when a third
// user's link is on the way. The borrowed identity is given back before
// the call returns; a failure to give it back ends the process. The
// process must be single-threaded meanwhile: the file-system identity is
// the calling thread's, the supplementary groups the whole process's. A
// name with
// no link on its way costs a single system call where the kernel has
// openat2.
int open_trusted_source(const char *name, int flags, walk_refusal *refusal);
