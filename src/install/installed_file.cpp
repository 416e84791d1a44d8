#include "install/installed_file.h"

#include "fs/opening.h"
#include "fs/proc_self_fd.h"
#include "fs/same_entry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

bool same_file_and_owner(const struct stat &a, const struct stat &b)
{
    // The owner and group are compared too: an inode number freed by
    // another user's removal may come back as that user's file.
    return S_ISREG(a.st_mode) && same_inode(&a, &b) && a.st_uid == b.st_uid && a.st_gid == b.st_gid;
}

// Never through a link, never waiting for a FIFO's writer, never making a
// terminal the controlling one.
const int handle_flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int open_handle(int dir_fd, const char *relative, installed_handle *handle)
{
    handle->path_only = false;
    handle->fd = openat_above_stdio(dir_fd, relative, O_RDONLY | handle_flags);
    if (handle->fd < 0 && errno == EACCES) {
        handle->path_only = true;
        handle->fd = openat_above_stdio(dir_fd, relative, O_PATH | handle_flags);
    }
    return handle->fd;
}

} // namespace

bool is_expected_file(const struct stat &found, const expected_file &expected)
{
    switch (expected.origin) {
    case file_made:
        return same_file_and_owner(found, expected.status) && found.st_nlink == 1;
    case file_compared:
        return same_file_and_owner(found, expected.status) &&
               found.st_size == expected.status.st_size;
    case file_stripped:
        // A strip program may write a new file in the old one's place; only
        // one of install's own, reachable by no other name, is taken.
        return S_ISREG(found.st_mode) && found.st_uid == geteuid() && found.st_nlink == 1;
    }
    return false;
}

bool open_installed_file(int dir_fd, const char *relative, const expected_file &expected,
                         installed_handle *handle)
{
    if (open_handle(dir_fd, relative, handle) < 0)
        return false;
    int error = fstat(handle->fd, &handle->status) != 0 ? errno : 0;
    if (!error && !is_expected_file(handle->status, expected))
        error = EEXIST;
    if (!error)
        return true;
    close(handle->fd);
    errno = error;
    return false;
}

int set_installed_times(const installed_handle &handle, const struct timespec times[2])
{
    if (!handle.path_only) {
        if (futimens(handle.fd, times) == 0)
            return 0;
        // A kernel without futimens is served like a path-only handle.
        if (errno != ENOSYS)
            return -1;
    }
    char name[proc_self_fd_link_size];
    return utimensat(AT_FDCWD, proc_self_fd_link(name, handle.fd), times, 0);
}

int set_installed_owner(const installed_handle &handle, uid_t owner, gid_t group)
{
    if (!handle.path_only)
        return fchown(handle.fd, owner, group);
    return fchownat(handle.fd, "", owner, group, AT_EMPTY_PATH);
}

int set_installed_mode(const installed_handle &handle, mode_t mode)
{
    if (!handle.path_only)
        return fchmod(handle.fd, mode);
    char name[proc_self_fd_link_size];
    return chmod(proc_self_fd_link(name, handle.fd), mode);
}
