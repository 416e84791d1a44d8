#include "entry_table.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

namespace
{

// 2^64 as a float: a size at or above it has no integer to truncate to.
constexpr float size_limit = 18446744073709551616.0f;

// The most bucket heads an array can hold without its size overflowing.
constexpr size_t largest_bucket_count = SIZE_MAX / sizeof(entry_bucket);

// One bucket array with its own size and use count, so that a resize can
// move entries between the old and the new array in either direction.
struct bucket_layout {
    entry_bucket *buckets;
    size_t count;
    size_t used;
};

bool has_odd_divisor(size_t number)
{
    // d <= number / d is d * d <= number without overflowing.
    for (size_t divisor = 3; divisor <= number / divisor; divisor += 2)
        if (number % divisor == 0)
            return true;
    return false;
}

entry_bucket *bucket_of(const entry_table *table, entry_bucket *buckets, size_t count,
                        const void *entry)
{
    size_t index = table->hash(entry, count);
    if (index >= count)
        abort();
    return buckets + index;
}

// A node from the spare list, else a new one when `may_allocate`; null when
// there is none (errno from the allocator).
entry_node *take_node(entry_table *table, bool may_allocate)
{
    entry_node *node = table->spare_nodes;
    if (node) {
        table->spare_nodes = node->next;
        return node;
    }
    if (!may_allocate)
        return nullptr;
    return static_cast<entry_node *>(entry_table_alloc(sizeof(entry_node)));
}

void give_back_node(entry_table *table, entry_node *node)
{
    node->entry = nullptr;
    node->next = table->spare_nodes;
    table->spare_nodes = node;
}

// Moves the overflow nodes of `from` into `to`: into a free head (the node
// becomes spare) or, as it is, behind an occupied one. Needs no memory.
void move_overflow_nodes(entry_table *table, entry_bucket *from, bucket_layout *to)
{
    entry_node *node = from->next;
    while (node) {
        entry_node *next = node->next;
        entry_bucket *target = bucket_of(table, to->buckets, to->count, node->entry);
        if (!target->entry) {
            target->entry = node->entry;
            to->used++;
            give_back_node(table, node);
        } else {
            node->next = target->next;
            target->next = node;
        }
        node = next;
    }
    from->next = nullptr;
}

// Moves the head entry of `from` into `to`, behind an occupied head through a
// spare or (when `may_allocate`) new node. False when no node was to be had:
// `from` then still holds its entry.
bool move_head_entry(entry_table *table, entry_bucket *from, bucket_layout *from_layout,
                     bucket_layout *to, bool may_allocate)
{
    entry_bucket *target = bucket_of(table, to->buckets, to->count, from->entry);
    if (!target->entry) {
        target->entry = from->entry;
        to->used++;
    } else {
        entry_node *node = take_node(table, may_allocate);
        if (!node)
            return false;
        node->entry = from->entry;
        node->next = target->next;
        target->next = node;
    }
    from->entry = nullptr;
    from_layout->used--;
    return true;
}

// Moves every entry of `from` into `to`, bucket by bucket. False when a node
// could not be allocated; entries moved so far stay in `to`.
bool move_all_entries(entry_table *table, bucket_layout *from, bucket_layout *to)
{
    for (entry_bucket *bucket = from->buckets; bucket < from->buckets + from->count; bucket++) {
        if (!bucket->entry)
            continue;
        move_overflow_nodes(table, bucket, to);
        if (!move_head_entry(table, bucket, from, to, true))
            return false;
    }
    return true;
}

// Undoes a partial move from `to` back into `from`: all overflow nodes first,
// so that the heads find the nodes they need on the spare list. Cannot fail;
// a node that is still missing means the table is inconsistent.
void move_entries_back(entry_table *table, bucket_layout *from, bucket_layout *to)
{
    entry_bucket *end = to->buckets + to->count;
    for (entry_bucket *bucket = to->buckets; bucket < end; bucket++)
        if (bucket->entry)
            move_overflow_nodes(table, bucket, from);
    for (entry_bucket *bucket = to->buckets; bucket < end; bucket++)
        if (bucket->entry && !move_head_entry(table, bucket, to, from, false))
            abort();
    if (to->used != 0)
        abort();
}

void adopt_layout(entry_table *table, const bucket_layout *layout)
{
    table->buckets = layout->buckets;
    table->bucket_count = layout->count;
    table->buckets_end = layout->buckets + layout->count;
    table->buckets_used = layout->used;
}

bool needs_growth(const entry_table *table)
{
    return static_cast<float>(table->buckets_used) >
           grow_above * static_cast<float>(table->bucket_count);
}

// The resize an insertion makes when the table is too full; false with errno
// when it cannot.
bool grow(entry_table *table)
{
    float target = grow_by * static_cast<float>(table->bucket_count) * grow_above;
    if (!(target < size_limit)) {
        errno = ENOMEM;
        return false;
    }
    return entry_table_resize(table, static_cast<size_t>(target));
}

} // namespace

size_t next_prime_at_least(size_t candidate)
{
    if (candidate <= 10)
        return 11;
    candidate |= 1;
    while (candidate != SIZE_MAX && has_odd_divisor(candidate))
        candidate += 2;
    return candidate;
}

size_t entry_table_bucket_count(size_t size_hint)
{
    float wanted = static_cast<float>(size_hint) / grow_above;
    if (!(wanted < size_limit)) {
        errno = ENOMEM;
        return 0;
    }
    // The prime is never below its start, so a start beyond the limit needs
    // no search.
    size_t start = static_cast<size_t>(wanted);
    size_t count = start > largest_bucket_count ? start : next_prime_at_least(start);
    if (count > largest_bucket_count) {
        errno = ENOMEM;
        return 0;
    }
    return count;
}

entry_table *entry_table_create(size_t size_hint, entry_hash_fn hash, entry_equal_fn equal,
                                entry_release_fn release)
{
    entry_table *table = static_cast<entry_table *>(entry_table_alloc(sizeof(entry_table)));
    if (!table)
        return nullptr;
    size_t count = entry_table_bucket_count(size_hint);
    entry_bucket *buckets =
        count ? static_cast<entry_bucket *>(entry_table_alloc_zeroed(count, sizeof(entry_bucket)))
              : nullptr;
    if (!buckets) {
        int saved = errno;
        free(table);
        errno = saved;
        return nullptr;
    }
    bucket_layout layout = {buckets, count, 0};
    adopt_layout(table, &layout);
    table->entry_count = 0;
    table->hash = hash;
    table->equal = equal;
    table->release = release;
    table->spare_nodes = nullptr;
    return table;
}

void *entry_table_find(const entry_table *table, const void *probe)
{
    const entry_bucket *bucket = bucket_of(table, table->buckets, table->bucket_count, probe);
    if (!bucket->entry)
        return nullptr;
    if (bucket->entry == probe || table->equal(probe, bucket->entry))
        return bucket->entry;
    for (const entry_node *node = bucket->next; node; node = node->next)
        if (node->entry == probe || table->equal(probe, node->entry))
            return node->entry;
    return nullptr;
}

void *entry_table_insert(entry_table *table, void *entry)
{
    if (!entry)
        abort();
    void *stored = entry_table_find(table, entry);
    if (stored)
        return stored;
    if (needs_growth(table) && !grow(table))
        return nullptr;
    entry_bucket *bucket = bucket_of(table, table->buckets, table->bucket_count, entry);
    if (!bucket->entry) {
        bucket->entry = entry;
        table->buckets_used++;
    } else {
        entry_node *node = take_node(table, true);
        if (!node)
            return nullptr;
        node->entry = entry;
        node->next = bucket->next;
        bucket->next = node;
    }
    table->entry_count++;
    return entry;
}

bool entry_table_resize(entry_table *table, size_t size_hint)
{
    size_t count = entry_table_bucket_count(size_hint);
    if (count == 0)
        return false;
    if (count == table->bucket_count)
        return true;
    entry_bucket *buckets =
        static_cast<entry_bucket *>(entry_table_alloc_zeroed(count, sizeof(entry_bucket)));
    if (!buckets)
        return false;
    bucket_layout old_layout = {table->buckets, table->bucket_count, table->buckets_used};
    bucket_layout new_layout = {buckets, count, 0};
    if (move_all_entries(table, &old_layout, &new_layout)) {
        free(old_layout.buckets);
        adopt_layout(table, &new_layout);
        return true;
    }
    int saved = errno;
    move_entries_back(table, &old_layout, &new_layout);
    if (old_layout.used != table->buckets_used)
        abort();
    free(buckets);
    errno = saved;
    return false;
}

void entry_table_free(entry_table *table)
{
    for (entry_bucket *bucket = table->buckets; bucket < table->buckets_end; bucket++) {
        if (bucket->entry && table->release)
            table->release(bucket->entry);
        entry_node *node = bucket->next;
        while (node) {
            entry_node *next = node->next;
            if (table->release)
                table->release(node->entry);
            free(node);
            node = next;
        }
    }
    entry_node *spare = table->spare_nodes;
    while (spare) {
        entry_node *next = spare->next;
        free(spare);
        spare = next;
    }
    free(table->buckets);
    free(table);
}
