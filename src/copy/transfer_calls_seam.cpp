// Apart from the code that uses them: a test defining every function of this
// file replaces it at link time and can inject failures.
#include "copy/transfer_calls.h"

#include "fs/full_io.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

ssize_t transfer_read(int fd, void *buffer, size_t count)
{
    return read(fd, buffer, count);
}

ptrdiff_t transfer_write(int fd, const void *data, ptrdiff_t count)
{
    return write_fully(fd, data, count);
}

int transfer_clone(int dest_fd, int source_fd)
{
    return ioctl(dest_fd, FICLONE, source_fd);
}

int transfer_fstat(int fd, struct stat *status)
{
    return fstat(fd, status);
}

off_t transfer_seek(int fd, off_t offset, int whence)
{
    return lseek(fd, offset, whence);
}

int transfer_punch(int fd, off_t offset, off_t length)
{
    return fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length);
}

int transfer_truncate(int fd, off_t length)
{
    return ftruncate(fd, length);
}

int transfer_close(int fd)
{
    return close(fd);
}
