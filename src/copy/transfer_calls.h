// The system calls of the data path, kept in one file of their own so that a
// test linking a replacement for every function here can make any of them
// fail (tests/unit/copy/transfer_faults_test.cpp). Each behaves exactly like
// the call it names.
//
// The copy's other calls bypass this seam and are failed in other ways:
// - opening the source and creating or truncating the destination, and the
//   look at a dangling link there (regular_copy.cpp): real files that refuse
//   them, in tests/unit/copy/regular_copy_test.cpp;
// - the mode and the times given to the copy (copy_attributes.cpp): bad
//   descriptors and times out of range in
//   tests/unit/copy/copy_attributes_test.cpp, and the calls failed by a
//   tracer in tests/cli/install_faults.bats;
// - the transfer buffer, which ends the run with "memory exhausted" when
//   there is no memory for it: tests/unit/lib/core/aligned_alloc_test.cpp;
// - the in-kernel copy, which the platform does not have: it fails without
//   a call.
#pragma once

#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>

// read(fd, buffer, count): bytes read, 0 at end of file, or -1 with errno.
ssize_t transfer_read(int fd, void *buffer, size_t count);

// write_fully(fd, data, count): bytes written; fewer than `count` with errno
// set (ENOSPC when a write accepted nothing).
ptrdiff_t transfer_write(int fd, const void *data, ptrdiff_t count);

// Makes `dest_fd` share the storage of `source_fd` (ioctl FICLONE). 0, or -1
// with errno.
int transfer_clone(int dest_fd, int source_fd);

// fstat(fd, status): 0, or -1 with errno.
int transfer_fstat(int fd, struct stat *status);

// lseek(fd, offset, whence): the new offset, or -1 with errno.
off_t transfer_seek(int fd, off_t offset, int whence);

// Deallocates [offset, offset + length) of `fd` without changing its size
// (fallocate with FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE). 0, or -1 with
// errno.
int transfer_punch(int fd, off_t offset, off_t length);

// ftruncate(fd, length): 0, or -1 with errno.
int transfer_truncate(int fd, off_t length);

// close(fd): 0, or -1 with errno. The descriptor is gone either way.
int transfer_close(int fd);
