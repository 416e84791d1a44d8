// Moving bytes from one descriptor to another through the transfer buffer,
// optionally turning runs of zeros into holes of the destination.
#pragma once

#include "copy/method_report.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Granularity of zero detection: a run of zeros becomes a hole only in
// whole chunks of this size (the last chunk of a read may be shorter).
enum : size_t { zero_chunk_size = 512 };

// Copies up to `max_count` bytes from the current offset of `source_fd` to
// the current offset of `dest_fd`, reading at most `buffer_size` bytes at a
// time into *buffer, which is allocated page-aligned with that size on first
// need when null; the caller frees it. With `pending_hole` null the offload
// primitive is tried first (report->offload becomes unsupported) and every
// byte read is written. With `pending_hole`, zero chunks are not written:
// a zero run followed by data is punched as a hole, a zero run reaching the
// end of the data is left pending and its length stored in *pending_hole,
// whose incoming value is a zero run already pending (report->offload
// becomes avoided). report->holes, when still unknown, becomes zeros or no.
// Returns the bytes read, or -1 after a diagnostic naming `source_name` or
// `dest_name`.
int64_t copy_stream(int source_fd, int dest_fd, char **buffer, size_t buffer_size,
                    const char *source_name, const char *dest_name, int64_t max_count,
                    int64_t *pending_hole, method_report *report);

// Moves the offset of `dest_fd` forward by `length` and deallocates the
// `length` bytes before the new offset, where the file system can. Returns
// the new offset, or -1 after a diagnostic naming `dest_name`.
off_t punch_gap(int dest_fd, const char *dest_name, off_t length);

// Deallocates [offset, offset + length) of `dest_fd` without changing its
// size; a file system that cannot (ENOSYS, EOPNOTSUPP) keeps the bytes,
// which is not a failure. False after a diagnostic naming `dest_name`.
bool deallocate_or_report(int dest_fd, const char *dest_name, off_t offset, off_t length);

// The in-kernel copy primitive. This platform has none: always -1 with
// errno ENOSYS, nothing copied.
int64_t offload_copy(int source_fd, int dest_fd, int64_t length);
