// A destination as every system call on it names it: a directory handle and
// a name relative to it, with the full name that messages give.
#pragma once

// A private directory that only this process's user can enter, in which a
// new file is created before the caller moves it under its name.
struct staging_place {
    int dir_fd;       // an open handle on the private directory
    const char *name; // the new file's name inside it
};

struct destination {
    const char *name;     // the full name, for messages only
    int dir_fd;           // an open directory or AT_FDCWD; unused when dir_error is set
    const char *relative; // name's trailing part, taken against dir_fd; "" stands for "."
    // 0, or the error that opening the destination's directory met: every
    // call on the destination then fails with it, as a lookup of the whole
    // name would have, without any call being made.
    int dir_error = 0;
    // Where the new file is created when not under `relative` itself; null
    // for the name itself.
    const staging_place *staging = nullptr;
};
