// Moving the data of one file into a new destination, hole by hole where
// the source is sparse.
#pragma once

#include "copy/copy_stream.h"
#include "copy/method_report.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

struct file_pair;
struct cp_options;

// The transfer buffer size for a file of this status: the smallest multiple
// of its preferred I/O block size (512 when that is not positive) that is at
// least 256 KiB, for a regular file raised to a power of two when it is not
// one, and at most largest_single_transfer (fs/full_io.h). For example 262144 for a block
// size of 4096, 1048576 for a regular file with a block size of 1000000.
size_t transfer_block_size(const struct stat *status);

// Copies the data of files->source_fd (status files->source_status) to
// files->dest_fd (status files->dest_status), both at offset 0. A regular
// source with fewer allocated blocks than its length needs is probed for
// holes: the file system's extent list is walked when it gives one, else
// runs of zeros are looked for; either way holes become holes of a regular
// destination, and a trailing hole is made by extending the destination.
// Otherwise the buffer is widened to suit both files and every byte is
// copied. Fills `report`'s offload and holes fields. Returns the length of
// the data reproduced (holes included), or -1 after a diagnostic naming the
// source or the destination. Of the destination's names only the full one
// is used. With files->reserved_buffer the data goes through that buffer,
// at most its size at a time, and no other is allocated.
int64_t transfer_data(const file_pair *files, const cp_options *options, method_report *report);

// The transfer buffer a copy of a source of status *source_status into a
// new regular file needs, allocated now; `dest_fs_status` is the status of
// a file on the file system the new file is to be made on, such as the one
// it replaces (its block size stands for the new file's), or null when
// there is none (the source's then stands for it). A copy given this
// buffer never allocates one once the destination changed, at the price of
// a smaller buffer where the new file asks for more. Running out of memory
// ends the program with "memory exhausted". The caller frees `data`.
transfer_buffer reserve_transfer_buffer(const struct stat *source_status,
                                        const struct stat *dest_fs_status);

// Each copy takes its transfer buffer anew. Left to itself the C library's
// allocator maps and unmaps a block of that size for every file: two
// system calls and a round of page faults each time. Called once at
// start-up, this keeps such blocks in the heap, where the next copy finds
// the memory again. Does nothing where the allocator has no such setting.
void keep_transfer_buffers_in_the_heap(void);
