// The two open files of one copy and the names they go by, handed whole to
// each step of the copy.
#pragma once

#include "copy/destination.h"

#include <sys/stat.h>

struct transfer_buffer;

struct file_pair {
    int source_fd;
    const char *source_name;
    const struct stat *source_status; // of source_fd
    int dest_fd;
    struct stat *dest_status; // of dest_fd, read once it was opened
    destination dest;         // where dest_fd was opened; its relative name is never empty
    // The transfer buffer, allocated before anything at the destination
    // changed, which the transfer uses instead of allocating its own; null
    // when the transfer is to allocate one. Its owner frees it.
    const transfer_buffer *reserved_buffer = nullptr;
};
