// The source of one copy as every step of the copy sees it: the operand's
// name, the status examined, and once open its descriptor, with what the
// copy needs once the destination has changed.
#pragma once

#include "copy/copy_stream.h"

#include <sys/stat.h>

struct opened_source {
    const char *name;   // the operand, relative to the working directory
    struct stat status; // as examined; once open, that of `fd`
    int fd = -1;        // checked against the status examined; -1 when not open
    // A duplicate of `fd`, held from before the destination changes until
    // the creation needs a descriptor; -1 when none is held.
    int reserve_fd = -1;
    // The transfer buffer allocated before the destination changes, which
    // the copy then uses instead of allocating one; null data when none.
    // Its owner frees it.
    transfer_buffer buffer = {.data = nullptr, .size = 0};
};
