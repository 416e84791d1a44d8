// A directory that only this process's user can enter, made for one file
// inside the destination's directory (so on its file system) where other
// users may change names: the file is made and changed there, out of their
// reach, and then moved under its name. The signals that would end the
// process are held while it exists, so that it never outlives the run.
#pragma once

#include <signal.h>
#include <sys/stat.h>

enum { private_directory_name_size = 16 };

struct private_directory {
    int fd;                                 // an open handle on it
    int parent_fd;                          // the directory it was made in
    char name[private_directory_name_size]; // its name there
    struct stat status;                     // its identity, from fd
    sigset_t saved_mask;                    // the signal mask before it was made
};

// Makes a new directory ".install.XXXXXX" (mode 0700) in `parent_fd`
// (an open directory or AT_FDCWD) and opens it without following a link,
// after holding the terminating signals. It must be a directory of the
// effective user's with mode 0700: anything else under the name is left
// alone. True with *dir filled; false with errno and the signal mask as it
// was.
bool make_private_directory(int parent_fd, private_directory *dir);

// Removes what is left inside *dir (a file a killed strip program left
// half written, say), then the directory itself when its name still holds
// it, closes its handle and restores the signal mask, so that a signal
// held meanwhile takes effect now. 0, or -1 with the errno of the first
// removal that failed.
int remove_private_directory(private_directory *dir);
