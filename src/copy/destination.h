// A destination as every system call on it names it: a directory handle and
// a name relative to it, with the full name that messages give.
#pragma once

struct destination {
    const char *name;     // the full name, for messages only
    int dir_fd;           // an open directory or AT_FDCWD
    const char *relative; // name's trailing part, taken against dir_fd; "" stands for "."
};
