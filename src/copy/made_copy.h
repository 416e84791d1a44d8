// What one copy made, handed back to the caller that acts on the
// destination afterwards.
#pragma once

#include <sys/stat.h>

struct made_copy {
    // The new file's status as its descriptor showed it once the copy was
    // done: the identity of the file made, which a caller acting on the
    // destination later can check the name against.
    struct stat status;
    // True when keep_source_times is set and the source is a regular file:
    // the copy then carries that file's times for good, and only a caller
    // that rewrites the copy gives them again. A source of another kind (a
    // FIFO, a device) is read through a descriptor whose times may move as
    // it is read: its copy's times are the caller's to give, from the
    // source's status it read before the copy.
    bool times_settled;
    // The old file's backup, when the copy moved one aside: its name taken
    // against the destination's directory handle, and the same under the
    // destination name's leading part, for messages. Both null when no
    // backup was made. A caller that fails the file made afterwards (a
    // strip that failed) puts the backup back with restore_made_backup; it
    // releases both names with release_made_copy.
    char *backup;
    char *printed_backup;
};
