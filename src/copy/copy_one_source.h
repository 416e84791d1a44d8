// The decision sequence that copies one source to one destination: both
// files examined, the cases that would lose data refused, an existing
// destination removed or moved to its backup name, the action reported, the
// file produced, and the new file remembered.
#pragma once

#include <sys/stat.h>

struct cp_options;
struct destination;
struct made_copy;

// Copies the command-line operand `source_name` (relative to the working
// directory, symbolic links followed) to `dest` (its relative name taken
// against its directory handle; a directory that could not be opened fails
// every step with its error). An existing
// destination is never written in place: it is removed, or moved to its
// backup name under options->backup_type; a directory that backups keep
// fails the creation with EISDIR without being opened. With dest->staging
// the new file is created in that private place instead (made once the
// source is open, when it is made on demand), and the caller moves it
// under the name. When the copy fails after a backup was made,
// the backup goes back to the destination name, replacing a partial file
// this call made there but never a file another process put there. With
// report_actions the removal and the copy are reported on standard output.
// A new destination is added to options->created_files. True on success,
// with *made (unless `made` is null) filled as made_copy.h says, its backup
// names then the caller's; false after one diagnostic on standard error.
bool copy_one_source(const char *source_name, const destination *dest, const cp_options *options,
                     made_copy *made = nullptr);

// Moves `backup` (taken against dest->dir_fd; `printed_backup` is its
// name for messages) back under dest's name: replacing what is there when
// `over_made_file` says the name holds the partial file this run made,
// otherwise never over a file another process put there. With
// report_actions the "(unbackup)" line says so; a failure is reported as
// "cannot un-backup %s" and the backup stays.
void put_backup_back(const destination *dest, const char *backup, const char *printed_backup,
                     bool over_made_file, const cp_options *options);

// fstatat(dir_fd, name) following links, into *status. A character device
// of the same major number as "/dev/stdin" (when, on the first character
// device met in the process, "/dev/stdin" is a character device of minor
// number 0) stands for the open descriptor numbered by its minor number:
// the result is then fstat of that descriptor. 0, or -1 with errno.
int stat_following_links(int dir_fd, const char *name, struct stat *status);

// Whether `source_name` (relative to the working directory) may replace
// `dest` when the source's followed status and the destination's
// unfollowed status name the same inode: both are examined again without following links, and
// replacing is refused when it would remove the only name of the data, or when the source is a link
// to the destination. Two hard links in different directory entries may replace each other. A
// parent directory that cannot be examined ends the program.
bool replacement_is_safe(const char *source_name, const struct stat *source_status,
                         const destination *dest, const struct stat *dest_status,
                         const cp_options *options);

// True when `source_base` (the source's last component) is the destination's
// last component followed by `simple_suffix`, and that backup name of
// dest->relative (against dest->dir_fd, links followed) is the source file
// itself (same device and inode as *source_status): making the simple
// backup would then replace the source.
bool backup_would_clobber_source(const char *source_base, const struct stat *source_status,
                                 const destination *dest, const char *simple_suffix);
