// The general hash table: an unordered set of caller-owned entries
// (pointers), found through a caller-supplied hash and equality. Entries are
// never removed, so the table only grows; it lives until the process exits.
#pragma once

#include <stddef.h>

// Maps (entry, bucket count) to an index in [0, bucket count); any other
// index is a programming error and aborts the process.
typedef size_t (*entry_hash_fn)(const void *entry, size_t bucket_count);
// True when `probe` and the stored entry are the same entry.
typedef bool (*entry_equal_fn)(const void *probe, const void *stored);
// Frees a stored entry when the whole table is discarded.
typedef void (*entry_release_fn)(void *entry);

// A keyed table hashes in two stages, so that growing it does not hash its
// entries again: a key that does not depend on the bucket count, computed
// once per entry and kept beside it, and an index computed from the key, the
// entry and the bucket count. Equal entries have equal keys.
typedef size_t (*entry_key_fn)(const void *entry);
// Maps (key of the entry, entry, bucket count) to an index in
// [0, bucket count).
typedef size_t (*entry_index_fn)(size_t key, const void *entry, size_t bucket_count);

// An entry that did not fit in its bucket head: (entry, next node), with the
// entry's key in a keyed table (else 0).
struct entry_node {
    void *entry;
    entry_node *next;
    size_t key;
};

// A bucket head holds the first entry of its bucket itself (null when the
// bucket is empty) and the chain of further entries, newest first; in a
// keyed table also the key of its own entry (else 0).
struct entry_bucket {
    void *entry;
    entry_node *next;
    size_t key;
};

struct entry_table {
    entry_bucket *buckets;
    const entry_bucket *buckets_end; // one past the last bucket head
    size_t bucket_count;             // a prime of at least 11
    size_t buckets_used;             // bucket heads holding an entry
    size_t entry_count;
    entry_hash_fn hash;
    entry_equal_fn equal;
    entry_release_fn release; // may be null
    entry_node *spare_nodes;  // reused before any new node is allocated
    entry_key_fn key;         // both null in a plain table
    entry_index_fn index;
};

// Fraction of used buckets above which an insertion grows the table, and the
// expected fill when a size hint becomes a bucket count.
constexpr float grow_above = 0.8f;
// Size factor for growing.
constexpr float grow_by = 1.414f;

// For tests only: the smallest prime of at least 11 that is not below
// `candidate`, or SIZE_MAX when the search reaches it.
size_t next_prime_at_least(size_t candidate);

// For tests only: the bucket count for a table expected to hold
// `size_hint` entries, or 0 with errno ENOMEM when that count cannot be
// addressed.
size_t entry_table_bucket_count(size_t size_hint);

// A new empty table sized for `size_hint` entries, or null with errno
// (ENOMEM for an impossible size, else the allocator's error); nothing is
// left allocated on failure. `release` may be null. Library interface: the
// programs make keyed tables (docs/kept-interfaces.md).
entry_table *entry_table_create(size_t size_hint, entry_hash_fn hash, entry_equal_fn equal,
                                entry_release_fn release);

// A new empty keyed table, as entry_table_create makes a plain one. For
// every entry e and bucket count n, index(key(e), e, n) must equal
// hash(e, n): entries are placed exactly where the one-stage hash puts them,
// and `hash` stays the table's hash function. Entries whose keys differ are
// never compared.
entry_table *entry_table_create_keyed(size_t size_hint, entry_hash_fn hash, entry_key_fn key,
                                      entry_index_fn index, entry_equal_fn equal,
                                      entry_release_fn release);

// The stored entry identical or equal to `probe`, or null.
void *entry_table_find(const entry_table *table, const void *probe);

// Adds `entry` (non-null) and returns it; returns the stored equal entry
// instead when there is one (the table is unchanged and `entry` stays the
// caller's); returns null with errno when memory ran out, the table
// unchanged. A table whose used buckets exceed grow_above of its buckets is
// grown before the entry is added.
void *entry_table_insert(entry_table *table, void *entry);

// For tests only: moves every entry into a bucket array sized for
// `size_hint` entries and returns true (at once when the count would not
// change); insertion grows a table through it. Returns false with errno
// when memory ran out; the table then keeps its buckets and entries, though
// a chain's order may differ and the spare list may hold more nodes.
bool entry_table_resize(entry_table *table, size_t size_hint);

// For tests only: discards the table (the programs keep theirs to the
// end): every stored entry goes to the release function (when there is
// one), then the nodes, the buckets and the table are freed.
void entry_table_free(entry_table *table);

// Where the table gets its memory: the table's record and nodes, and its
// zeroed bucket arrays, all released with free. Both may return null with
// errno. They live in a file of their own so that a test can substitute them
// at link time.
void *entry_table_alloc(size_t size);
void *entry_table_alloc_zeroed(size_t count, size_t size);
