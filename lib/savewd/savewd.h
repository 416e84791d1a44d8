// Saving the working directory lazily and coming back to it, for work that
// changes directory one component at a time. When the initial directory
// cannot be opened, the work up to the next restore runs in a forked child,
// so the parent never leaves its directory.
#pragma once

#include <sys/types.h>

enum savewd_phase {
    wd_unsaved,     // nothing saved; still in the initial directory
    wd_fd_saved,    // dir_fd holds the initial directory; still in it
    wd_fd_moved,    // dir_fd holds the initial directory; elsewhere now
    wd_in_children, // the initial directory cannot be opened: see child
    wd_failed,      // saving failed: see error_code
    wd_finished,    // no restore may follow
};

struct savewd {
    savewd_phase phase;
    union {
        int dir_fd;     // wd_fd_saved, wd_fd_moved
        pid_t child;    // wd_in_children: -1 none, 0 in the child, else its id
        int error_code; // wd_failed, wd_finished
    } val;
};
// The value is one signed 32-bit word, whichever member the phase uses.
static_assert(sizeof(savewd::val) == 4 && sizeof(pid_t) == 4 && static_cast<pid_t>(-1) < 0);

// Options of savewd_chdir; both act only when an open_outcome is requested.
enum {
    wd_open_no_follow = 1,     // open the directory without following a link
    wd_keep_dir_if_opened = 2, // an opened directory is not entered
};

// What savewd_chdir's open attempt gave: the descriptor (or -1), which then
// belongs to the caller, and the errno of the attempt.
struct open_outcome {
    int fd;
    int error;
};

// Starts a record in wd_unsaved.
void savewd_begin(savewd *wd);

// Saves the working directory if that has not been done: opens "." (phase
// wd_fd_saved), or when that is refused (EACCES, ESTALE) forks a child that
// carries on while the parent waits at the next restore. Returns true only
// in the parent of such a child: the work is delegated. A failure leaves the
// record in wd_failed with the error.
bool savewd_save(savewd *wd);

// Changes into `dir`. With an `outcome`, first opens `dir` as a directory
// (no-follow with wd_open_no_follow) and stores the descriptor and errno
// there: an open failure other than EACCES returns -1, and an opened
// directory with wd_keep_dir_if_opened returns 0 without changing directory.
// Saves the working directory before the change. Returns 0, -1 with errno,
// or -2 in a parent whose child now does the work (the descriptor of the
// open, if any, is then closed and the outcome's fd is -1).
int savewd_chdir(savewd *wd, const char *dir, int options, open_outcome *outcome);

// Changes into the directory open as `fd` (a path-only descriptor will
// do), which stays the caller's, saving the working directory before the
// change. Returns 0, -1 with errno, or -2 in a parent whose child now does
// the work.
int savewd_enter(savewd *wd, int fd);

// Goes back to the initial directory. Returns 0 or -1 with errno (the record
// is then failed). In a forked child it ends the process with `status`; in
// its parent it waits for the child and returns the child's exit status,
// ending this process by the child's signal if the child died of one.
// Reports a wait that fails and returns -1.
int savewd_restore(savewd *wd, int status);

// Ends the record's life: closes the saved descriptor. No child may run.
void savewd_finish(savewd *wd);

// The error that made saving fail (wd_failed, or finished while failed),
// else 0.
int savewd_failure_code(const savewd *wd);

// True in a parent whose child is doing the work until the next restore.
bool savewd_parent_waits(const savewd *wd);
