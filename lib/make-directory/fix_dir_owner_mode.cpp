/*
 * Reads the directory's status, changes the owner and group if either differs, then sets the mode
 * if an enforced bit is wrong or may have been lost. The owner goes first, so that the mode step
 * can put back set-id bits the change cleared. Each step uses the descriptor when there is one,
 * else the name.
 */
#include "make-directory/fix_dir_owner_mode.h"

#include "fs/change_mode_no_follow.h"
#include "fs/owner_and_mode.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const mode_t all_mode_bits = 07777;
const mode_t set_id_bits = S_ISUID | S_ISGID;
const mode_t execute_bits = S_IXUSR | S_IXGRP | S_IXOTH;

bool wants_change(unsigned wanted, unsigned current)
{
    return wanted != (unsigned)-1 && wanted != current;
}

int read_status(int fd, const char *name, struct stat *st)
{
    return fd >= 0 ? fstat(fd, st) : stat(name, st);
}

int change_owner(int fd, const char *name, mode_t made_mode, uid_t owner, gid_t group)
{
    if (fd >= 0)
        return fchown(fd, owner, group);
    if (made_mode == existing_directory)
        return chown_strict(name, owner, group);
    return lchown_strict(name, owner, group);
}

int change_mode(int fd, const char *name, mode_t made_mode, mode_t mode)
{
    if (fd >= 0)
        return fchmod(fd, mode);
    if (made_mode == existing_directory)
        return chmod_strict(name, mode);
    return change_mode_no_follow(name, mode);
}

// The owner and mode steps; the descriptor stays open.
int fix_up(int fd, const char *name, mode_t made_mode, const directory_attributes *wanted)
{
    struct stat st;
    if (read_status(fd, name, &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    // An owner change may clear the set-id bits of an executable directory.
    mode_t uncertain = 0;
    if (wants_change(wanted->owner, st.st_uid) || wants_change(wanted->group, st.st_gid)) {
        if (change_owner(fd, name, made_mode, wanted->owner, wanted->group) != 0)
            return -1;
        // The status predates the owner change and is not read again, so set-id bits it shows
        // count as possibly lost.
        if (st.st_mode & execute_bits)
            uncertain = st.st_mode & set_id_bits;
    }
    mode_t current = st.st_mode & all_mode_bits;
    // With current 02755, mode 0700 and mode_bits 0777, the enforced difference is 055, so the new
    // mode is 0700 | 02000 = 02700.
    if (wanted->mode_bits & (uncertain | (current ^ wanted->mode)))
        return change_mode(fd, name, made_mode, wanted->mode | (current & ~wanted->mode_bits));
    return 0;
}

} // namespace

int fix_dir_owner_mode(int fd, const char *name, mode_t made_mode,
                       const directory_attributes *wanted)
{
    int result = fix_up(fd, name, made_mode, wanted);
    if (fd < 0)
        return result;
    if (result != 0) {
        // close may overwrite errno, and the caller needs the fix-up's error.
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return close(fd);
}
