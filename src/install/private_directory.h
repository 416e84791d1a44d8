// A directory that only this process's user can enter, made for one file
// inside the destination's directory (so on its file system) where other
// users may change names: the file is made and changed there, out of their
// reach, and then moved under its name. It never outlives the run: the
// signals that would end the process are held while install works in it,
// a signal let through while its file is written from outside input
// removes it before it takes effect, and an exit (a fatal report
// included) removes it on the way out.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

enum { private_directory_name_size = 16, private_directory_signal_count = 10 };

struct private_directory {
    int fd;                                 // an open handle on it
    int parent_fd;                          // the directory it was made in
    char name[private_directory_name_size]; // its name there
    struct stat status;                     // its identity, from fd
    sigset_t saved_mask;                    // the signal mask before it was made
    pid_t owner;                            // the process that made it
    // While signals are let through: the file being written in it, which
    // a signal removes with it; null otherwise.
    const char *file_written;
    // The actions of the terminating signals before they were caught,
    // while they are let through; `caught` says which were.
    struct sigaction saved_actions[private_directory_signal_count];
    bool caught[private_directory_signal_count];
    private_directory *outer; // the one made before it and still there, or null
};

// Makes a new directory ".install.XXXXXX" in `parent_fd` (an open
// directory or AT_FDCWD) and opens it without following a link, after
// holding the terminating signals; then gives it exactly mode 0700 through
// its handle, whatever the parent's set-group-id bit or default ACL gave
// it: no set-group-id bit, no access entries for others, no default ACL
// for what is made inside. What it opens must be the effective user's,
// empty, with no permission beyond 0700 (EEXIST otherwise: one put in its
// place is left alone), and then have exactly mode 0700 (one that cannot be
// made so is removed). True with *dir filled and
// remembered until its removal (an exit meanwhile removes it); false with
// errno and the signal mask as it was.
bool make_private_directory(int parent_fd, private_directory *dir);

// Lets the held signals through while `file` (a name in *dir) is written
// from outside input, which may take any time: a terminating signal whose
// action was the default one removes that file and the directory, then
// ends the process as it would have. Signals held meanwhile take effect
// now.
void let_signals_through(private_directory *dir, const char *file);

// Holds the terminating signals again, after let_signals_through, and
// gives them back their actions.
void hold_signals_again(private_directory *dir);

// What remove_private_directory came to.
enum private_removal {
    private_removed,     // it is gone
    private_moved_away,  // its name no longer holds it: it stays where another process put it
    private_not_removed, // a removal failed; errno says why
};

// Removes what is left inside *dir (a file a killed strip program left
// half written, say), then the directory itself when its name still holds
// it, closes its handle, forgets it and restores the signal mask, so that
// a signal held meanwhile takes effect now.
private_removal remove_private_directory(private_directory *dir);
