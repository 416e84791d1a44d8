#include "hash-table/entry_table.h"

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

// The key `entry` is kept with: 0 in a plain table.
size_t key_of(const entry_table *table, const void *entry)
{
    return table->key ? table->key(entry) : 0;
}

// The bucket of `buckets` (`count` of them) that `entry` with `key` belongs
// in; a keyed table computes it from the kept key, so that the entry's name
// or whatever else its key sums up is not read again.
entry_bucket *bucket_of(const entry_table *table, entry_bucket *buckets, size_t count, size_t key,
                        const void *entry)
{
    size_t index = table->index ? table->index(key, entry, count) : table->hash(entry, count);
    if (index >= count)
        abort();
    return buckets + index;
}

// Whether `stored` (kept with `stored_key`) is `probe` or equal to it. Equal
// entries have equal keys, so a differing key spares the comparison (in a
// plain table all keys are 0).
bool matches(const entry_table *table, const void *stored, size_t stored_key, const void *probe,
             size_t key)
{
    return stored == probe || (stored_key == key && table->equal(probe, stored));
}

// The entry of `bucket` identical or equal to `probe` (whose key is `key`),
// or null.
void *find_in_bucket(const entry_table *table, const entry_bucket *bucket, const void *probe,
                     size_t key)
{
    if (!bucket->entry)
        return nullptr;
    // Each node is asked for while the entry before it is compared: both
    // are likely far away in memory.
    __builtin_prefetch(bucket->next);
    if (matches(table, bucket->entry, bucket->key, probe, key))
        return bucket->entry;
    for (const entry_node *node = bucket->next; node; node = node->next) {
        __builtin_prefetch(node->next);
        if (matches(table, node->entry, node->key, probe, key))
            return node->entry;
    }
    return nullptr;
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

// Moves the overflow node `node` into `target`, a bucket of `to`: into the
// head when it is free (the node becomes spare), else the node itself is
// linked behind the head. Needs no memory.
void move_node(entry_table *table, entry_node *node, entry_bucket *target, bucket_layout *to)
{
    if (!target->entry) {
        target->entry = node->entry;
        target->key = node->key;
        to->used++;
        give_back_node(table, node);
    } else {
        node->next = target->next;
        target->next = node;
    }
}

// Moves the overflow nodes of `from` into `to`, in chain order.
void move_overflow_nodes(entry_table *table, entry_bucket *from, bucket_layout *to)
{
    entry_node *node = from->next;
    while (node) {
        entry_node *next = node->next;
        move_node(table, node, bucket_of(table, to->buckets, to->count, node->key, node->entry),
                  to);
        node = next;
    }
    from->next = nullptr;
}

// Moves the head entry of `from` (whose chain is already moved) into
// `target`, a bucket of `to`; behind an occupied head through a spare or
// (when `may_allocate`) new node. False when no node was to be had: `from`
// then still holds its entry.
bool move_head_entry(entry_table *table, entry_bucket *from, bucket_layout *from_layout,
                     entry_bucket *target, bucket_layout *to, bool may_allocate)
{
    if (!target->entry) {
        target->entry = from->entry;
        target->key = from->key;
        to->used++;
    } else {
        entry_node *node = take_node(table, may_allocate);
        if (!node)
            return false;
        node->entry = from->entry;
        node->key = from->key;
        node->next = target->next;
        target->next = node;
    }
    from->entry = nullptr;
    from->key = 0;
    from_layout->used--;
    return true;
}

// How many entries ahead of the one being moved a resize already hashes, so
// that the new bucket each needs is on its way from memory by its turn.
constexpr size_t move_lookahead = 16;

// One entry still to move: from its old bucket, as an overflow node (null
// for the head entry), into its new bucket.
struct pending_move {
    entry_bucket *from;
    entry_node *node;
    entry_bucket *target;
};

// The old entries in moving order: in each bucket its overflow nodes in
// chain order, then its head.
struct move_order {
    entry_bucket *bucket; // the bucket being walked, or `end`
    entry_bucket *end;
    entry_node *node; // its next overflow node, or null: its head is next
};

// How many old buckets ahead a resize asks for the entries and first nodes
// it will hash, which lie scattered in memory: the first nodes at the full
// distance, their entries (by then at hand) at half of it.
constexpr size_t fetch_distance = 32;

void fetch_ahead(const move_order *order)
{
    ptrdiff_t left = order->end - order->bucket;
    if (left > static_cast<ptrdiff_t>(fetch_distance)) {
        const entry_bucket *far = order->bucket + fetch_distance;
        __builtin_prefetch(far->entry);
        __builtin_prefetch(far->next);
    }
    if (left > static_cast<ptrdiff_t>(fetch_distance / 2)) {
        const entry_bucket *near = order->bucket + fetch_distance / 2;
        if (near->next)
            __builtin_prefetch(near->next->entry);
    }
}

// Leaves `order` at the first bucket from its current one that holds an
// entry, or at the end.
void settle(move_order *order)
{
    while (order->bucket < order->end && !order->bucket->entry) {
        order->bucket++;
        fetch_ahead(order);
    }
    if (order->bucket < order->end)
        order->node = order->bucket->next;
}

// Takes the next entry of `order` into `move`, hashed for `to`; false at
// the end. Reads only entries not yet moved, which nothing has changed.
bool next_move(const entry_table *table, move_order *order, const bucket_layout *to,
               pending_move *move)
{
    if (order->bucket == order->end)
        return false;
    move->from = order->bucket;
    move->node = order->node;
    const void *entry = order->node ? order->node->entry : order->bucket->entry;
    size_t key = order->node ? order->node->key : order->bucket->key;
    move->target = bucket_of(table, to->buckets, to->count, key, entry);
    __builtin_prefetch(move->target, 1);
    if (order->node) {
        order->node = order->node->next;
    } else {
        order->bucket++;
        fetch_ahead(order);
        settle(order);
    }
    return true;
}

// Carries out one move; the old bucket keeps the part of its chain that is
// still to move, so it stays whole if the resize has to stop here.
bool make_move(entry_table *table, const pending_move *move, bucket_layout *from, bucket_layout *to)
{
    if (!move->node)
        return move_head_entry(table, move->from, from, move->target, to, /*may_allocate=*/true);
    move->from->next = move->node->next;
    move_node(table, move->node, move->target, to);
    return true;
}

// Moves every entry of `from` into `to`, bucket by bucket. False when a node
// could not be allocated; entries moved so far stay in `to`.
bool move_all_entries(entry_table *table, bucket_layout *from, bucket_layout *to)
{
    move_order order = {from->buckets, from->buckets + from->count, nullptr};
    settle(&order);
    pending_move pending[move_lookahead];
    size_t queued = 0, made = 0;
    for (;;) {
        while (queued - made < move_lookahead &&
               next_move(table, &order, to, &pending[queued % move_lookahead]))
            queued++;
        if (made == queued)
            return true;
        if (!make_move(table, &pending[made % move_lookahead], from, to))
            return false;
        made++;
    }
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
        if (bucket->entry && !move_head_entry(table, bucket, to,
                                              bucket_of(table, from->buckets, from->count,
                                                        bucket->key, bucket->entry),
                                              from, /*may_allocate=*/false))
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
    return entry_table_create_keyed(size_hint, hash, /*key=*/nullptr, /*index=*/nullptr, equal,
                                    release);
}

entry_table *entry_table_create_keyed(size_t size_hint, entry_hash_fn hash, entry_key_fn key,
                                      entry_index_fn index, entry_equal_fn equal,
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
    table->key = key;
    table->index = index;
    return table;
}

void *entry_table_find(const entry_table *table, const void *probe)
{
    size_t key = key_of(table, probe);
    return find_in_bucket(table, bucket_of(table, table->buckets, table->bucket_count, key, probe),
                          probe, key);
}

void *entry_table_insert(entry_table *table, void *entry)
{
    if (!entry)
        abort();
    size_t key = key_of(table, entry);
    entry_bucket *bucket = bucket_of(table, table->buckets, table->bucket_count, key, entry);
    void *stored = find_in_bucket(table, bucket, entry, key);
    if (stored)
        return stored;
    if (needs_growth(table)) {
        if (!grow(table))
            return nullptr;
        bucket = bucket_of(table, table->buckets, table->bucket_count, key, entry);
    }
    if (!bucket->entry) {
        bucket->entry = entry;
        bucket->key = key;
        table->buckets_used++;
    } else {
        entry_node *node = take_node(table, /*may_allocate=*/true);
        if (!node)
            return nullptr;
        node->entry = entry;
        node->key = key;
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
