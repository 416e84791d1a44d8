/*
 * The strict calls look a name up first only when it ends in a slash, and otherwise make the plain
 * system call at once; lchown_strict leaves the change to chown_strict when its lookup shows no
 * symbolic link.
 */
#include "fs/owner_and_mode.h"

#include "fs/file_names.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int fchmodat_compat(int dir_fd, const char *name, mode_t mode, int flags)
{
    return fchmodat(dir_fd, name, mode, flags);
}

int chmod_strict(const char *name, mode_t mode)
{
    if (ends_with_slash(name)) {
        struct stat status;
        if (lstat(name, &status) != 0)
            return -1;
        if (!S_ISDIR(status.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
    }
    return chmod(name, mode);
}

int chown_strict(const char *name, uid_t owner, gid_t group)
{
    if (ends_with_slash(name)) {
        struct stat status;
        // EOVERFLOW means the file was found but its status does not fit the structure; the change
        // needs none of those fields, so it goes ahead.
        if (stat(name, &status) != 0 && errno != EOVERFLOW)
            return -1;
    }
    return chown(name, owner, group);
}

int lchown_strict(const char *name, uid_t owner, gid_t group)
{
    if (!ends_with_slash(name))
        return lchown(name, owner, group);
    struct stat status;
    if (lstat(name, &status) != 0) {
        if (errno != EOVERFLOW)
            return -1;
        // The file exists but is too big to describe; readlink tells
        // whether it is a symbolic link, which a trailing slash rules out.
        char first_byte;
        if (readlink(name, &first_byte, 1) >= 0) {
            errno = EOVERFLOW;
            return -1;
        }
        // EINVAL is readlink's answer for a file that is not a symbolic link; after another error
        // the kind is unknown, so nothing is changed.
        if (errno != EINVAL)
            return -1;
        return chown_strict(name, owner, group);
    }
    if (S_ISLNK(status.st_mode))
        return lchown(name, owner, group);
    return chown_strict(name, owner, group);
}
