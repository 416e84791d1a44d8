#include "fs/change_mode_no_follow.h"

#include "fs/file_names.h"
#include "fs/opening.h"
#include "fs/owner_and_mode.h"
#include "fs/proc_self_fd.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

int fail_with(int error)
{
    errno = error;
    return -1;
}

// Without the process file system: the name is examined and changed by name.
int change_mode_by_name(const char *name, mode_t mode)
{
    if (ends_with_slash(name)) {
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
    char proc_name[proc_self_fd_link_size];
    if (chmod_strict(proc_self_fd_link(proc_name, fd), mode) == 0)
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
