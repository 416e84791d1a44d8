// Reading and writing whole blocks despite interrupted or short transfers.
#pragma once

#include <stddef.h>
#include <sys/types.h>

// The largest count one read or write is asked for (2^31 - 2^20), the most
// the kernel moves in one call: a bigger count that the kernel rejects with
// EINVAL is retried with this one, and the copy engine's transfer buffer is
// never larger.
enum : size_t { largest_single_transfer = 0x7FF00000 };

// read(fd, buffer, count) repeated after EINTR, and repeated with
// largest_single_transfer when a bigger count fails with EINVAL. Bytes read
// (0 at end of file), or -1 with errno.
ssize_t read_restartable(int fd, void *buffer, size_t count);

// The same for write.
ssize_t write_restartable(int fd, const void *data, size_t count);

// Reads until `count` bytes, end of file or an error. Returns the bytes
// obtained; when that is below `count`, errno says why: 0 for end of file,
// else the read's error. A count of 0 or less returns 0 at once.
ptrdiff_t read_fully(int fd, void *buffer, ptrdiff_t count);

// Writes until `count` bytes are out or an error. Returns the bytes written;
// when that is below `count`, errno is the write's error, or ENOSPC when a
// write accepted nothing. A count of 0 or less returns 0 at once.
ptrdiff_t write_fully(int fd, const void *data, ptrdiff_t count);
