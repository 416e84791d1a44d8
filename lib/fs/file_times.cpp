/*
 * Sets timestamps through an open descriptor where possible, otherwise through the name.
 */
#include "fs/file_times.h"

#include <errno.h>
#include <sys/stat.h>

int set_file_times(int fd, int dir_fd, const char *name, const struct timespec times[2], int flags)
{
    if (fd >= 0) {
        if (futimens(fd, times) == 0)
            return 0;
        // Other errors are final, since the name could resolve to another file.
        if (errno == ENOSYS && name)
            return utimensat(dir_fd, name, times, flags);
        return -1;
    }
    if (!name) {
        errno = EBADF;
        return -1;
    }
    return utimensat(dir_fd, name, times, flags);
}
