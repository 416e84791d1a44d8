// Backup names: which kind of backup a run makes, the suffix of simple
// backups, and moving an existing file aside under its backup name without
// ever silently replacing another numbered backup.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The kinds of backup, stored in four bytes (the backup_type field of the
// copy options and the values of backup_word_table).
enum backup_kind : int32_t {
    no_backups = 0,                // never make backups
    simple_backups = 1,            // NAME followed by the simple backup suffix
    numbered_existing_backups = 2, // numbered when NAME has numbered backups, else simple
    numbered_backups = 3,          // NAME.~N~, N one above the highest present
};

// The control words of --backup and VERSION_CONTROL, ended by a null
// pointer, and their kinds, one per word in the same order. The order
// decides abbreviations and the list printed for a bad word.
extern const char *const backup_word_table[];
extern const backup_kind backup_word_values[];

// The backup kind named by `word` (the --backup argument; null or empty
// when none was given). Without a word, a non-empty VERSION_CONTROL is the
// word and "$VERSION_CONTROL" the context; with neither the result is
// numbered_existing_backups. An abbreviation is accepted when it names one
// kind; a bad word is reported with `context` and the list of valid words,
// and argument_failure_hook ends the process.
backup_kind backup_type_from_words(const char *context, const char *word);

// The suffix of simple backups: `explicit_suffix`, or when that is null
// SIMPLE_BACKUP_SUFFIX. A text is taken only when it is non-empty and is its
// own final component (no leading slash, no slash followed by another byte;
// trailing slashes pass); anything else, and no text at all, gives "~". A
// non-null explicit suffix keeps the environment unread. The result points
// into `explicit_suffix`, the environment or a constant, and is not copied.
const char *select_backup_suffix(const char *explicit_suffix);

// Renames `file` (relative to `dir_fd`, a directory descriptor or AT_FDCWD)
// to its backup name of kind `type` (simple_backups,
// numbered_existing_backups or numbered_backups); a simple backup's name
// ends in `simple_suffix`, as select_backup_suffix chose it. Trailing
// slashes of the final component never reach the backup name. A numbered backup never
// replaces an existing name: when another process takes the number first,
// the directory is scanned again; when the directory cannot be read, a
// taken name fails with EEXIST instead. A simple backup replaces an older
// one. A name of either kind that had to be cut to the directory's
// name-length limit never replaces anything: two names that share their
// beginning may be cut to the same one. A taken cut name fails with EEXIST,
// and *taken_name (unless `taken_name` is null) then receives it, in the
// form of the result (the caller frees it); otherwise *taken_name is null.
// Returns the backup name, newly allocated, with the same directory part as
// `file` (the caller frees it); or null with errno: ENOMEM when memory ran
// out, the error of reading the directory when a numbered scan could not
// read it to its end, otherwise the rename's error (ENOENT when `file` does
// not exist), and the file is left where it was.
char *rename_to_backup(int dir_fd, const char *file, backup_kind type, const char *simple_suffix,
                       char **taken_name = nullptr);
