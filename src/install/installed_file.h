// The file an operand produced, found again under its name once the copy
// (and any strip program) is done, so that times, owner and mode are set on
// that file and on nothing another user may have put under the name.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// How the file under the destination's name came to be, which says how the
// name is checked before its attributes are set.
enum file_origin {
    file_made,     // the engine created it
    file_compared, // -C found it equal and left it alone
    file_stripped, // the engine created it, then a strip program ran on it
};

// The file install expects under the destination's name.
struct expected_file {
    file_origin origin;
    struct stat status; // as the engine made it, or as -C examined it
};

// Whether `found`, the status of what the name holds now, is the expected
// file: for file_made and file_compared a regular file of the same device,
// inode, owner and group (when made, with one link: a second name would
// keep what the later steps give it out of sight; when compared, of the
// same size); for file_stripped, which a strip program may have replaced by
// a new file, a regular file owned by the effective user with one link.
bool is_expected_file(const struct stat &found, const expected_file &expected);

// A handle on the installed file. Normally open for reading; when reading
// is refused (a strip program left a file its owner cannot read), a
// path-only handle, whose times and mode are then set through its
// /proc/self/fd name.
struct installed_handle {
    int fd;
    bool path_only;
    struct stat status; // of fd, as it was checked
};

// Opens `relative` under the directory handle `dir_fd` (an open directory or
// AT_FDCWD) without following a symbolic link and without waiting on a FIFO,
// and checks it with is_expected_file. True with *handle filled; false with
// errno set: ELOOP for a symbolic link, EEXIST when the name holds another
// file (no handle is then left open), else the error of the open or the
// status read.
bool open_installed_file(int dir_fd, const char *relative, const expected_file &expected,
                         installed_handle *handle);

// futimens, fchown and fchmod through the handle; a path-only handle
// changes owner and group with AT_EMPTY_PATH and times and mode through its
// /proc/self/fd name, as do times where the kernel lacks futimens (where
// /proc is missing, those fail with ENOENT: no by-name form is safe).
// `times` as for futimens. 0, or -1 with errno.
int set_installed_times(const installed_handle &handle, const struct timespec times[2]);
int set_installed_owner(const installed_handle &handle, uid_t owner, gid_t group);
int set_installed_mode(const installed_handle &handle, mode_t mode);
