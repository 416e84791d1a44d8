#include "fs/full_io.h"

#include <errno.h>
#include <unistd.h>

namespace
{

// One transfer of `count` bytes, restarted after a signal and retried with a
// count the kernel accepts when it rejects a huge one.
template <typename Buffer, typename Transfer>
ssize_t transfer_restartable(Transfer transfer, int fd, Buffer buffer, size_t count)
{
    for (;;) {
        ssize_t done = transfer(fd, buffer, count);
        if (done >= 0)
            return done;
        if (errno == EINTR)
            continue;
        if (errno == EINVAL && count > largest_single_transfer) {
            count = largest_single_transfer;
            continue;
        }
        return -1;
    }
}

// Repeats single transfers until `count` bytes have moved; a transfer of 0
// bytes stops with errno `errno_when_none`.
template <typename Byte, typename Single>
ptrdiff_t transfer_fully(Single single, int fd, Byte *bytes, ptrdiff_t count, int errno_when_none)
{
    ptrdiff_t total = 0;
    while (total < count) {
        ssize_t done = single(fd, bytes + total, static_cast<size_t>(count - total));
        if (done < 0)
            break;
        if (done == 0) {
            errno = errno_when_none;
            break;
        }
        total += done;
    }
    return total;
}

} // namespace

ssize_t read_restartable(int fd, void *buffer, size_t count)
{
    return transfer_restartable(read, fd, buffer, count);
}

ssize_t write_restartable(int fd, const void *data, size_t count)
{
    return transfer_restartable(write, fd, data, count);
}

ptrdiff_t read_fully(int fd, void *buffer, ptrdiff_t count)
{
    return transfer_fully(read_restartable, fd, static_cast<char *>(buffer), count,
                          /*errno_when_none=*/0);
}

ptrdiff_t write_fully(int fd, const void *data, ptrdiff_t count)
{
    // A write that accepts nothing will not accept more if asked again.
    return transfer_fully(write_restartable, fd, static_cast<const char *>(data), count, ENOSPC);
}
