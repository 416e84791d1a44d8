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
// Three words, name first, on every architecture.
static_assert(sizeof(file_identity) == 3 * sizeof(uint64_t) && offsetof(file_identity, name) == 0 &&
              offsetof(file_identity, inode) == 8 && offsetof(file_identity, device) == 16);

// For tests only: the hash of the bytes (as unsigned values) of the final
// component of `name` without its trailing slashes, before any reduction:
// each byte is added to the sum rotated left by 9 bits. Every spelling of
// one directory entry ("dir/a", "dir/./a", "a/") sums alike.
size_t name_key(const char *name);

// For tests only: name_key(name) modulo `bucket_count` (not 0).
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

// For tests only: the two stages of file_identity_hash, for the keyed
// table of file_identity_table_create: the key is the name_key of the
// name; the index is ((key mod bucket_count) xor inode) mod bucket_count,
// which reads the inode but not the name.
// file_identity_index(file_identity_key(e), e, n) == file_identity_hash(e, n).
size_t file_identity_key(const void *entry);
size_t file_identity_index(size_t key, const void *entry, size_t bucket_count);

// A new empty keyed table of file_identity entries sized for `size_hint`,
// made with the five functions above, or null with errno as
// entry_table_create_keyed.
entry_table *file_identity_table_create(size_t size_hint);

// Stores (copy of `name`, inode and device of `file_status`) in `table`,
// unless an equal entry is already there; does nothing when `table` is null.
// Running out of memory ends the program with "memory exhausted".
void remember_file_identity(entry_table *table, const char *name, const struct stat *file_status);

// Whether `table` (false when null) holds an entry equal to (name, inode and
// device of `file_status`). Allocates nothing.
bool file_identity_known(const entry_table *table, const char *name,
                         const struct stat *file_status);
