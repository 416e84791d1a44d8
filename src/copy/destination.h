// A destination as every system call on it names it: a directory handle and
// a name relative to it, with the full name that messages give.
#pragma once

struct staging_place;

// Invariant: `relative` is never empty. A name that ends in its directory
// itself ("/", or a target directory joined with the empty final component
// of a source such as "/") is addressed as "."; destination_at makes it so.
// The one exception is a record with dir_error set, whose empty relative
// name names no file and is never looked up.
struct destination {
    const char *name;     // the full name, for messages only
    int dir_fd;           // an open directory or AT_FDCWD; unused when dir_error is set
    const char *relative; // name's trailing part, or "." (see above), taken against dir_fd
    // 0, or the error that opening the destination's directory met: every
    // call on the destination then fails with it, as a lookup of the whole
    // name would have, without any call being made.
    int dir_error = 0;
    // Where the new file is created when not under `relative` itself; null
    // for the name itself.
    const staging_place *staging = nullptr;
};

// A private directory that only this process's user can enter, in which a
// new file is created before the caller moves it under its name. Made once,
// where the caller decides to stage, and read by every step that acts on
// the new file before it is moved: the copy that creates it there and the
// caller's steps that change it there.
struct staging_place {
    // The new file where it is made: dir_fd the private directory's handle,
    // relative the file's name inside it, and name the destination's full
    // name, under which every message reports it.
    destination at;
    // When set, the place is made only once the source is open (which may
    // wait on outside input), before anything at the destination changes:
    // `make` is called with `context` and returns the handle that at.dir_fd
    // then stands for, or -1 after a diagnostic, the copy then failing.
    int (*make)(void *context) = nullptr;
    void *context = nullptr;
};

// The record for `name`, addressed as `relative` against `dir_fd` (an open
// directory or AT_FDCWD), where `relative` is name's trailing part (the
// whole name against AT_FDCWD). An empty `relative` becomes ".": the
// directory itself. For example ("t/b", fd, "b") keeps "b", and ("t/", fd,
// "") addresses "." against fd.
destination destination_at(const char *name, int dir_fd, const char *relative);

// The full name, for messages, of `beside`, a name taken against
// dest->dir_fd: the destination name's leading part (all of it before the
// relative name; the whole name when the relative name stands for the
// directory itself), then `beside`. For example "t/b" with relative name
// "b" and `beside` "b~" give "t/b~"; "b" alone gives "b~". Newly
// allocated; the caller frees it; allocation failure ends the program.
char *name_beside(const destination *dest, const char *beside);
