// The copy engine as install uses it: the record that steers it, started
// once per run, and the copy of one source to one destination.
#pragma once

#include "copy/copy_options.h"
#include "copy/destination.h"
#include "copy/made_copy.h"

// Readies the engine for a run, once, before the command line changes
// *options: fills *options as init_copy_options does, gives it an empty
// table of the device pairs that refuse to clone (refused_clones), and
// keeps the transfer buffers the copies take in the heap. A run that copies
// into a target directory then also calls start_created_files. Running out
// of memory ends the program with "memory exhausted".
void start_copy_engine(cp_options *options);

// Checks the record (valid_options), then copies `source_name` (a
// command-line operand, relative to the working directory, links followed)
// to `dest` as copy_one_source does: an existing destination is removed or
// moved to its backup name first, never written in place; the new file gets
// the source's data, mode 0600 and, with keep_source_times, the source's
// times. True when the destination was produced with those attributes, with
// *made (unless `made` is null) telling what was made, which the caller
// releases with release_made_copy; false after a diagnostic on standard
// error.
bool copy_to_destination(const char *source_name, const destination *dest,
                         const cp_options *options, made_copy *made = nullptr);

// After the caller removed the file `made` describes from under dest's name
// (a strip that failed), moves the backup of that copy, when it made one,
// back under the name, never over a file another process put there since;
// with report_actions the "(unbackup)" line says so. A backup that cannot
// go back is reported ("cannot un-backup %s") and stays where it is.
void restore_made_backup(const destination *dest, const made_copy *made, const cp_options *options);

// Releases the names *made holds; the record is left without any.
void release_made_copy(made_copy *made);
