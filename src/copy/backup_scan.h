// Finding the next number for a numbered backup: the directory that holds
// the file is read for names of the form NAME.~N~, and the working name is
// left as NAME.~N~ with N one above the highest found.
#pragma once

#include <dirent.h>
#include <stddef.h>

// The directory a backup's file is in, opened by the first scan and kept
// open (and rewound) across the rescans of one backup.
struct backup_directory {
    DIR *stream; // null until opened, or when it could not be opened
    int fd;      // the stream's descriptor, -1 without a stream
};

// What a scan found.
enum backup_scan_outcome {
    backup_scan_same_length, // the new number has as many digits as the highest present
    backup_scan_longer,      // the new number has one digit more (the highest was all nines)
    backup_scan_new,         // no numbered backup found, or the directory may not be read
    backup_scan_no_memory,   // memory ran out
    backup_scan_unreadable,  // opening or reading the directory failed (errno says why)
};

// `*working_name` (a malloc'd block of `*capacity` bytes) holds NAME in its
// first `name_length` bytes, NAME's final component starting at
// `base_offset`, with room for at least ".~1~" and a terminator after it.
// Opens the directory of NAME relative to `dir_fd` into `*directory` on the
// first call (a failed open leaves the stream null: the outcome is
// backup_scan_new for EACCES, EPERM, ENOENT or ENOTDIR,
// backup_scan_no_memory for ENOMEM,
// backup_scan_unreadable with errno for any other error) and rewinds it on
// later ones. Counts only entries that are NAME's final component, ".~", a
// digit from 1 to 9, further digits, "~" and nothing more; the number is a
// digit string without upper bound. Leaves NAME.~N~ in the working name,
// enlarging it (moved, `*capacity` updated) when needed; on
// backup_scan_no_memory the block is unchanged and still the caller's. A
// directory that fails while being read gives backup_scan_unreadable with
// errno set.
backup_scan_outcome scan_numbered_backups(int dir_fd, char **working_name, size_t *capacity,
                                          size_t base_offset, size_t name_length,
                                          backup_directory *directory);

// Closes the stream of `directory`, if any, keeping errno.
void close_backup_directory(backup_directory *directory);

// Memory for working names, kept apart so that a test can make it run out:
// malloc and realloc.
void *backup_name_alloc(size_t size);
void *backup_name_realloc(void *block, size_t size);
