#include "fs/opening.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

int open_cloexec_support = 0;
int openat_cloexec_support = 0;

namespace
{

// The O_DIRECTORY lookup made before opening: 0 when opening may go ahead.
int check_directory_before_open(int dir_fd, const char *name, int flags)
{
    struct stat status;
    int lookup_flags = (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0;
    if (fstatat(dir_fd, name, &status, lookup_flags) == 0) {
        if (S_ISDIR(status.st_mode))
            return 0;
        errno = ENOTDIR;
        return -1;
    }
    if ((flags & O_CREAT) && errno == ENOENT)
        return 0;
    return -1;
}

// The O_DIRECTORY check of what was opened; closes `fd` when it fails.
int check_directory_after_open(int fd)
{
    struct stat status;
    if (fstat(fd, &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return fd;
        errno = ENOTDIR;
    }
    close_keeping_errno(fd);
    return -1;
}

// The descriptor a kernel without O_CLOEXEC gave, with the flag set by hand;
// a failure to set it does not undo the open.
int add_close_on_exec(int fd)
{
    if (fd >= 0)
        set_close_on_exec(fd, /*on=*/true);
    return fd;
}

// openat with the close-on-exec fallback, learning into `*support` whether
// the kernel takes O_CLOEXEC.
int open_with_close_on_exec(int dir_fd, const char *name, int flags, mode_t mode, int *support)
{
    if (!(flags & O_CLOEXEC) || *support > 0)
        return openat(dir_fd, name, flags, mode);
    if (*support < 0)
        return add_close_on_exec(openat(dir_fd, name, flags & ~O_CLOEXEC, mode));
    int fd = openat(dir_fd, name, flags, mode);
    if (fd >= 0) {
        *support = 1;
        return fd;
    }
    if (errno != EINVAL)
        return -1;
    fd = openat(dir_fd, name, flags & ~O_CLOEXEC, mode);
    *support = -1;
    return add_close_on_exec(fd);
}

// What open_compat and openat_compat share, each with its own probe state.
int open_checked(int dir_fd, const char *name, int flags, mode_t mode, int *support)
{
    if ((flags & O_DIRECTORY) && check_directory_before_open(dir_fd, name, flags) < 0)
        return -1;
    int fd = open_with_close_on_exec(dir_fd, name, flags, mode, support);
    if (fd >= 0 && (flags & O_DIRECTORY))
        return check_directory_after_open(fd);
    return fd;
}

} // namespace

int open_compat(const char *name, int flags, mode_t mode)
{
    return open_checked(AT_FDCWD, name, flags, mode, &open_cloexec_support);
}

int openat_compat(int dir_fd, const char *name, int flags, mode_t mode)
{
    return open_checked(dir_fd, name, flags, mode, &openat_cloexec_support);
}

int set_close_on_exec(int fd, bool on)
{
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0)
        return -1;
    int wanted = on ? flags | FD_CLOEXEC : flags & ~FD_CLOEXEC;
    if (wanted == flags)
        return 0;
    return fcntl(fd, F_SETFD, wanted) == -1 ? -1 : 0;
}

int move_fd_above_stdio(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    // A plain F_DUPFD would drop a close-on-exec flag the caller asked for.
    int flags = fcntl(fd, F_GETFD);
    int command = (flags >= 0 && (flags & FD_CLOEXEC)) ? F_DUPFD_CLOEXEC : F_DUPFD;
    int duplicate = fcntl(fd, command, 3);
    close_keeping_errno(fd);
    return duplicate;
}

int open_above_stdio(const char *name, int flags, mode_t mode)
{
    return move_fd_above_stdio(open_compat(name, flags, mode));
}

int openat_above_stdio(int dir_fd, const char *name, int flags, mode_t mode)
{
    return move_fd_above_stdio(openat_compat(dir_fd, name, flags, mode));
}

DIR *open_directory_at(int dir_fd, const char *name, int extra_flags, int *fd_out)
{
    // openat_compat has already checked, through the descriptor, that this
    // is a directory, so fdopendir cannot be handed anything else.
    int flags = O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOCTTY | O_NONBLOCK | extra_flags;
    int fd = openat_above_stdio(dir_fd, name, flags);
    if (fd < 0)
        return nullptr;
    DIR *stream = fdopendir(fd);
    if (!stream) {
        close_keeping_errno(fd);
        return nullptr;
    }
    *fd_out = fd;
    return stream;
}

void close_keeping_errno(int fd)
{
    int saved_errno = errno;
    close(fd);
    errno = saved_errno;
}

int openat_refusing_links(int dir_fd, const char *name, int flags)
{
    static bool unsupported;
    if (unsupported)
        return open_needs_walk;
    open_how how = {.flags = (__u64)(flags | O_CLOEXEC), .mode = 0, .resolve = RESOLVE_NO_SYMLINKS};
    long fd = syscall(SYS_openat2, dir_fd, name, &how, sizeof how);
    if (fd >= 0)
        return (int)fd;
    if (errno == ENOSYS || errno == EINVAL || errno == E2BIG || errno == EPERM) {
        unsupported = true;
        return open_needs_walk;
    }
    if (errno == ELOOP || errno == EXDEV || errno == EAGAIN)
        return open_needs_walk;
    return -1;
}
