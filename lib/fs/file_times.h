// Setting the access and modification times of a file.
#pragma once

#include <time.h>

// With `fd` >= 0: futimens(fd, times); if that fails with ENOSYS and `name`
// is not null, utimensat(dir_fd, name, times, flags) instead. With `fd` < 0:
// utimensat on the name, or EBADF when `name` is null too. `times` as for
// utimensat (null means now). 0, or -1 with errno.
int set_file_times(int fd, int dir_fd, const char *name, const struct timespec times[2], int flags);
