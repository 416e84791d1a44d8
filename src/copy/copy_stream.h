// Moving bytes from one descriptor to another through the transfer buffer,
// optionally turning runs of zeros into holes of the destination.
#pragma once

#include "copy/method_report.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

struct file_pair;

// Granularity of zero detection: a run of zeros becomes a hole only in
// whole chunks of this size (the last chunk of a read may be shorter).
enum : size_t { zero_chunk_size = 512 };

// The one buffer of a transfer: null until first needed, then `size` bytes
// aligned to the page size. Whoever set it up frees `data`.
struct transfer_buffer {
    char *data;
    size_t size;
};

// Copies up to `max_count` bytes from the current offset of files->source_fd
// to the current offset of files->dest_fd, reading at most buffer->size
// bytes at a time into buffer->data, which is allocated on first need when
// null. Of the record only the two descriptors and the two names are used.
// With `pending_hole` null the offload primitive is tried first
// (report->offload becomes unsupported) and every byte read is written.
// With `pending_hole`, zero chunks are not written: a zero run followed by
// data is punched as a hole, a zero run reaching the end of the data is left
// pending and its length stored in *pending_hole, whose incoming value is a
// zero run already pending (report->offload becomes avoided).
// report->holes, when still unknown, becomes zeros or no. Returns the bytes
// read, or -1 after a diagnostic naming the source or the destination.
int64_t copy_stream(const file_pair *files, transfer_buffer *buffer, int64_t max_count,
                    int64_t *pending_hole, method_report *report);

// Moves the offset of files->dest_fd forward by `length` and deallocates the
// `length` bytes before the new offset, where the file system can. Returns
// the new offset, or -1 after a diagnostic naming the destination. Of the
// record only the destination's descriptor and name are used.
off_t punch_gap(const file_pair *files, off_t length);

// Reports the failed seek on `name` that errno describes ("cannot lseek
// NAME"); -1, for the caller to return.
int64_t report_seek_error(const char *name);

// Deallocates [offset, offset + length) of files->dest_fd without changing
// its size; a file system that cannot (ENOSYS, EOPNOTSUPP) keeps the bytes,
// which is not a failure. False after a diagnostic naming the destination.
bool deallocate_or_report(const file_pair *files, off_t offset, off_t length);

// The in-kernel copy primitive. This platform has none: always -1 with
// errno ENOSYS, nothing copied.
int64_t offload_copy(int source_fd, int dest_fd, int64_t length);
