#include "fs/change_mode_no_follow.h"

#include "fs/opening.h"
#include "fs/owner_and_mode.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// "/proc/self/fd/" and the digits of any descriptor.
const size_t descriptor_name_size = 32;

void close_keeping_errno(int fd)
{
    int error = errno;
    close(fd);
    errno = error;
}

int fail_with(int error)
{
    errno = error;
    return -1;
}

// Without the process file system: the name is examined and changed by name.
int change_mode_by_name(const char *name, mode_t mode)
{
    size_t length = strlen(name);
    if (length && name[length - 1] == '/') {
        struct stat st;
        if (lstat(name, &st) != 0)
            return -1;
        if (!S_ISDIR(st.st_mode))
            return fail_with(ENOTDIR);
    }
    char target;
    if (readlink(name, &target, 1) >= 0)
        return fail_with(EOPNOTSUPP);
    return chmod_strict(name, mode);
}

// Changes the mode of what `fd` holds through its process file system name.
// 0, -1 with errno, or -2 when that name does not exist.
int change_mode_through_proc(int fd, mode_t mode)
{
    char proc_name[descriptor_name_size];
    snprintf(proc_name, sizeof proc_name, "/proc/self/fd/%d", fd);
    if (chmod_strict(proc_name, mode) == 0)
        return 0;
    return errno == ENOENT ? -2 : -1;
}

} // namespace

int change_mode_no_follow(const char *name, mode_t mode)
{
    int fd = open_compat(name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    char target;
    int result;
    if (readlinkat(fd, "", &target, 1) >= 0)
        result = fail_with(EOPNOTSUPP);
    else if (errno == EINVAL)
        result = change_mode_through_proc(fd, mode);
    else
        result = errno == ENOENT ? -2 : -1;
    close_keeping_errno(fd);
    if (result == -2)
        return change_mode_by_name(name, mode);
    return result;
}
