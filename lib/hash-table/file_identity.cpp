/*
 * Builds and queries a table of files identified by name, inode and device. Each entry is hashed
 * in two stages: a key summed from the last name component, then an index that mixes in the inode,
 * so growing the table need not read names again. Remembering a file stores a private copy, while
 * a lookup only borrows the caller's name.
 */
#include "hash-table/file_identity.h"

#include "core/alloc.h"
#include "fs/same_entry.h"

#include <fcntl.h>
#include <stdlib.h>

// The key carries the whole sum, so that reducing it gives name_hash.
static_assert(sizeof(size_t) == sizeof(uint64_t));

// Only the final component counts, because equal entries need only share
// that: hashing the whole name would send dir/a and dir/./a to different
// buckets although they are equal. One pass, restarting after each slash.
size_t name_key(const char *name)
{
    uint64_t value = 0;
    bool after_slash = false;
    for (const unsigned char *byte = reinterpret_cast<const unsigned char *>(name); *byte; byte++) {
        if (*byte == '/') {
            after_slash = true;
            continue;
        }
        // The sum is cleared at the next ordinary byte, not at the slash, so "a/" keeps the sum of
        // "a" while "dir/a" drops that of "dir".
        if (after_slash)
            value = 0;
        after_slash = false;
        value = ((value << 9) | (value >> 55)) + *byte;
    }
    return value;
}

size_t name_hash(const char *name, size_t bucket_count)
{
    return name_key(name) % bucket_count;
}

size_t file_identity_key(const void *entry)
{
    return name_key(static_cast<const file_identity *>(entry)->name);
}

size_t file_identity_index(size_t key, const void *entry, size_t bucket_count)
{
    const file_identity *identity = static_cast<const file_identity *>(entry);
    // The xor can leave the range, hence the second reduction: with 11 buckets, 10 xor 5 is 15,
    // which becomes index 4.
    return ((key % bucket_count) ^ identity->inode) % bucket_count;
}

size_t file_identity_hash(const void *entry, size_t bucket_count)
{
    return file_identity_index(file_identity_key(entry), entry, bucket_count);
}

entry_table *file_identity_table_create(size_t size_hint)
{
    return entry_table_create_keyed(size_hint, file_identity_hash, file_identity_key,
                                    file_identity_index, file_identity_same, file_identity_release);
}

bool file_identity_same(const void *probe, const void *stored)
{
    const file_identity *first = static_cast<const file_identity *>(probe);
    const file_identity *second = static_cast<const file_identity *>(stored);
    // Hard links share device and inode, so the names must decide; they are examined only once
    // both numbers match.
    return first->device == second->device && first->inode == second->inode &&
           same_directory_entry(AT_FDCWD, first->name, AT_FDCWD, second->name);
}

void file_identity_release(void *entry)
{
    free(static_cast<file_identity *>(entry)->name);
    free(entry);
}

void remember_file_identity(entry_table *table, const char *name, const struct stat *file_status)
{
    if (!table)
        return;
    file_identity *identity = static_cast<file_identity *>(alloc_or_die(sizeof *identity));
    identity->name = strdup_or_die(name);
    identity->inode = file_status->st_ino;
    identity->device = file_status->st_dev;
    void *stored = entry_table_insert(table, identity);
    if (!stored)
        die_memory_exhausted();
    // Another pointer means an equal entry was already stored, so this one still belongs here and
    // is released.
    if (stored != identity)
        file_identity_release(identity);
}

bool file_identity_known(const entry_table *table, const char *name, const struct stat *file_status)
{
    if (!table)
        return false;
    file_identity probe = {const_cast<char *>(name), file_status->st_ino, file_status->st_dev};
    return entry_table_find(table, &probe) != nullptr;
}
