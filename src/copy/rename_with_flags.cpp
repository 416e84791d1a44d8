// Renaming with flags, through the kernel when it takes them and by lookups
// and a plain rename when it does not.
#include "copy/rename_with_flags.h"

#include "fs/file_names.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

int renameat_with_flags(int old_dir, const char *old_name, int new_dir, const char *new_name,
                        unsigned int flags)
{
#ifdef SYS_renameat2
    long result = syscall(SYS_renameat2, old_dir, old_name, new_dir, new_name, flags);
#else
    long result = -1;
    errno = ENOSYS;
#endif
    if (result == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    return renameat_emulated(old_dir, old_name, new_dir, new_name, flags);
}

namespace
{

// Fails (-1 with errno) unless a rename that names a directory with a
// trailing slash has directories on both sides; `new_absent` when the new
// name is already known not to exist.
int check_directory_names(int old_dir, const char *old_name, int new_dir, const char *new_name,
                          bool new_absent)
{
    struct stat old_status;
    if (fstatat(old_dir, old_name, &old_status, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    bool old_is_directory = S_ISDIR(old_status.st_mode);
    struct stat new_status;
    if (!new_absent) {
        if (fstatat(new_dir, new_name, &new_status, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISDIR(new_status.st_mode)) {
                errno = ENOTDIR;
                return -1;
            }
            if (!old_is_directory) {
                errno = EISDIR;
                return -1;
            }
            return 0;
        }
        if (errno != ENOENT)
            return -1;
    }
    if (!old_is_directory) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

} // namespace

int renameat_emulated(int old_dir, const char *old_name, int new_dir, const char *new_name,
                      unsigned int flags)
{
    if ((flags & ~RENAME_NOREPLACE) != 0) {
        errno = EINVAL;
        return -1;
    }
    bool no_replace = flags == RENAME_NOREPLACE;
    if (no_replace) {
        struct stat status;
        // A name too big to examine still exists.
        if (fstatat(new_dir, new_name, &status, AT_SYMLINK_NOFOLLOW) == 0 || errno == EOVERFLOW) {
            errno = EEXIST;
            return -1;
        }
        if (errno != ENOENT)
            return -1;
    }
    if (*old_name != '\0' && *new_name != '\0' &&
        (ends_with_slash(old_name) || ends_with_slash(new_name)) &&
        check_directory_names(old_dir, old_name, new_dir, new_name, no_replace) != 0)
        return -1;
    return renameat(old_dir, old_name, new_dir, new_name);
}
