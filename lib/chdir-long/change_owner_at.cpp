/*
 * Picks the least intrusive way to change an owner. Link-following calls go to fchownat, and
 * no-follow calls whose name needs no handle go straight to lchown_strict. The rest try a name
 * under /proc first, and only an unsettled attempt leads to entering the directory. That last
 * route moves the working directory of the whole process for a moment, so other threads must not
 * be using relative names.
 */
#include "chdir-long/change_owner_at.h"

#include "chdir-long/cwd_memo.h"
#include "fs/file_names.h"
#include "fs/owner_and_mode.h"
#include "fs/proc_self_fd.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Errors of the process file system's name that the change of directory
// may still get past.
const int fallback_errors[] = {ENOTDIR, ENOENT, EPERM, EACCES, ENOSYS, EOPNOTSUPP};

bool calls_for_fallback(int error)
{
    for (int fallback_error : fallback_errors)
        if (error == fallback_error)
            return true;
    return false;
}

int change_owner_following(int dir_fd, const char *name, uid_t uid, gid_t gid, int flags)
{
    struct stat st;
    // The lookup makes "file/" or a missing "dir/" fail before any change is made. EOVERFLOW
    // passes, since it means the file was found but its data does not fit the struct.
    if (ends_with_slash(name) && fstatat(dir_fd, name, &st, 0) != 0 && errno != EOVERFLOW)
        return -1;
    return fchownat(dir_fd, name, uid, gid, flags);
}

// Through "/proc/self/fd/N/name". *settled tells whether the result stands
// or the change of directory is to be tried instead.
int change_owner_through_proc(int dir_fd, const char *name, uid_t uid, gid_t gid, bool *settled)
{
    char buffer[proc_self_fd_buffer_size];
    char *proc_name = proc_self_fd_name(buffer, dir_fd, name);
    *settled = false;
    if (!proc_name)
        return -1;
    int result = lchown_strict(proc_name, uid, gid);
    int error = errno;
    if (proc_name != buffer)
        free(proc_name);
    *settled = result == 0 || !calls_for_fallback(error);
    errno = error;
    return result;
}

// Changes into the handle's directory, changes the owner there and comes
// back.
int change_owner_from_inside(int dir_fd, const char *name, uid_t uid, gid_t gid)
{
    cwd_memo memo;
    if (remember_cwd(&memo) != 0)
        die_cwd_unrecordable(errno);
    // If dir_fd was not open, say 5, the memo's own open may have been given 5. fchdir would then
    // succeed on the current directory and the wrong file would change, hence EBADF.
    if (dir_fd == memo.memo_fd) {
        forget_cwd(&memo);
        errno = EBADF;
        return -1;
    }
    if (fchdir(dir_fd) != 0) {
        forget_cwd(&memo);
        return -1;
    }
    int result = lchown_strict(name, uid, gid);
    // Kept because going back may overwrite errno.
    int error = errno;
    if (return_to_cwd(&memo) != 0)
        die_cwd_unreturnable(errno);
    forget_cwd(&memo);
    errno = error;
    return result;
}

} // namespace

int change_owner_at(int dir_fd, const char *name, uid_t uid, gid_t gid, int flags)
{
    if (!*name) {
        errno = ENOENT;
        return -1;
    }
    if (ends_with_slash(name))
        flags &= ~AT_SYMLINK_NOFOLLOW;
    if (!(flags & AT_SYMLINK_NOFOLLOW))
        return change_owner_following(dir_fd, name, uid, gid, flags);
    if (dir_fd == AT_FDCWD || name[0] == '/')
        return lchown_strict(name, uid, gid);
    bool settled = false;
    int result = change_owner_through_proc(dir_fd, name, uid, gid, &settled);
    if (settled)
        return result;
    return change_owner_from_inside(dir_fd, name, uid, gid);
}
