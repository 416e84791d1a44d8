// Entries that identify a file by name, inode and device, for a table of the
// files a run has made.
#pragma once

#include "hash-table/entry_table.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

struct file_identity {
    char *name; // private copy, owned by the entry
    uint64_t inode;
    uint64_t device;
};

// Hash of the bytes (as unsigned values) of the final component of `name`
// without its trailing slashes, reduced modulo `bucket_count`, which must
// not be 0. Every spelling of one directory entry ("dir/a", "dir/./a",
// "a/") hashes alike.
size_t name_hash(const char *name, size_t bucket_count);

// The three functions a file_identity table is created with: the hash (the
// name_hash of the name, mixed with the inode), the
// equality (same device and inode, and both names, relative to the working
// directory, denote the same directory entry; a parent directory that cannot
// be examined ends the program), and the release (frees the name, then the
// entry).
size_t file_identity_hash(const void *entry, size_t bucket_count);
bool file_identity_same(const void *probe, const void *stored);
void file_identity_release(void *entry);

// Stores (copy of `name`, inode and device of `file_status`) in `table`,
// unless an equal entry is already there; does nothing when `table` is null.
// Running out of memory ends the program with "memory exhausted".
void remember_file_identity(entry_table *table, const char *name, const struct stat *file_status);

// Whether `table` (false when null) holds an entry equal to (name, inode and
// device of `file_status`). Allocates nothing.
bool file_identity_known(const entry_table *table, const char *name,
                         const struct stat *file_status);
