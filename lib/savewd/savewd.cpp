#include "savewd/savewd.h"

#include "core/diagnostics.h"
#include "fs/opening.h"

#include <assert.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

void fail_saving(savewd *wd, int error)
{
    wd->phase = wd_failed;
    wd->val.error_code = error;
}

// Output buffered before the fork would otherwise be written twice, once by
// each process; what the child writes itself is flushed before it ends.
void flush_output_before_fork(void)
{
    fflush(nullptr);
}

// Forks the child that does the work until the next restore. True in the
// parent of a running child.
bool fork_worker(savewd *wd)
{
    flush_output_before_fork();
    pid_t child = fork();
    if (child < 0) {
        fail_saving(wd, errno);
        return false;
    }
    wd->val.child = child;
    return child > 0;
}

// The child's end: its exit status is the parent's result for the work. The
// inherited exit-time routines are the parent's business, so they are not
// run; only the child's own output is flushed.
[[noreturn]] void end_worker(int status)
{
    if (fflush(stdout) != 0) {
        report_error(0, errno, "%s", "write error");
        if (status < failure_status)
            status = failure_status;
    }
    _exit(status);
}

// Waits for the child and takes over its result.
int wait_for_worker(savewd *wd)
{
    int wait_status;
    pid_t waited;
    do
        waited = waitpid(wd->val.child, &wait_status, 0);
    while (waited < 0 && errno == EINTR);
    wd->val.child = -1;
    if (waited < 0) {
        int error = errno;
        report_error(0, error, "%s", "cannot wait for child process");
        errno = error;
        return -1;
    }
    if (WIFSIGNALED(wait_status)) {
        raise(WTERMSIG(wait_status));
        // Still here: the signal is ignored or caught. The work did not
        // finish, which must not pass for success.
        return failure_status;
    }
    return WEXITSTATUS(wait_status);
}

// The result of a change of directory, noted in the record.
int note_change(savewd *wd, int result)
{
    if (result == 0 && wd->phase == wd_fd_saved)
        wd->phase = wd_fd_moved;
    return result;
}

int change_directory(savewd *wd, const char *dir, int fd)
{
    return note_change(wd, fd >= 0 ? fchdir(fd) : chdir(dir));
}

} // namespace

void savewd_begin(savewd *wd)
{
    wd->phase = wd_unsaved;
    wd->val.dir_fd = -1;
}

bool savewd_save(savewd *wd)
{
    if (wd->phase == wd_unsaved) {
        int fd = open_above_stdio(".", O_RDONLY, 0);
        if (fd >= 0) {
            wd->phase = wd_fd_saved;
            wd->val.dir_fd = fd;
            return false;
        }
        if (errno != EACCES && errno != ESTALE) {
            fail_saving(wd, errno);
            return false;
        }
        wd->phase = wd_in_children;
        wd->val.child = -1;
    }
    if (wd->phase == wd_in_children && wd->val.child < 0)
        return fork_worker(wd);
    return false;
}

int savewd_chdir(savewd *wd, const char *dir, int options, open_outcome *outcome)
{
    int fd = -1;
    if (outcome) {
        int flags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK;
        if (options & wd_open_no_follow)
            flags |= O_NOFOLLOW;
        fd = open_above_stdio(dir, flags, 0);
        outcome->fd = fd;
        outcome->error = errno;
        if (fd < 0 && errno != EACCES)
            return -1;
        if (fd >= 0 && (options & wd_keep_dir_if_opened))
            return 0;
    }
    if (savewd_save(wd)) {
        if (fd >= 0) {
            close(fd);
            outcome->fd = -1;
        }
        return -2;
    }
    return change_directory(wd, dir, fd);
}

int savewd_enter(savewd *wd, int fd)
{
    if (savewd_save(wd))
        return -2;
    return note_change(wd, fchdir(fd));
}

int savewd_restore(savewd *wd, int status)
{
    switch (wd->phase) {
    case wd_unsaved:
    case wd_fd_saved:
        return 0;
    case wd_fd_moved:
        if (fchdir(wd->val.dir_fd) == 0) {
            wd->phase = wd_fd_saved;
            return 0;
        } else {
            int error = errno;
            close(wd->val.dir_fd);
            fail_saving(wd, error);
            errno = error;
            return -1;
        }
    case wd_in_children:
        if (wd->val.child == 0)
            end_worker(status);
        if (wd->val.child < 0)
            return 0;
        return wait_for_worker(wd);
    case wd_failed:
        errno = wd->val.error_code;
        return -1;
    case wd_finished:
        break;
    }
    assert(!"a finished record is never restored");
    return -1;
}

void savewd_finish(savewd *wd)
{
    assert(wd->phase != wd_finished);
    switch (wd->phase) {
    case wd_fd_saved:
    case wd_fd_moved:
        close(wd->val.dir_fd);
        break;
    case wd_in_children:
        assert(wd->val.child <= 0);
        break;
    case wd_unsaved:
    case wd_failed:
    case wd_finished:
        break;
    }
    if (wd->phase != wd_failed)
        wd->val.error_code = 0;
    wd->phase = wd_finished;
}

int savewd_failure_code(const savewd *wd)
{
    if (wd->phase == wd_failed || wd->phase == wd_finished)
        return wd->val.error_code;
    return 0;
}

bool savewd_parent_waits(const savewd *wd)
{
    return wd->phase == wd_in_children && wd->val.child > 0;
}
