/*
 * Tests a chained hash table of caller-owned pointers by looking straight into its buckets, chains
 * and counts. The table's two allocation functions are defined here over a shared countdown, so a
 * test can let N allocations pass, refuse the next, and check that no entry was lost. Small hash
 * functions steer entries into chosen buckets to force chains, growth or an abort. The later tests
 * repeat the checks for tables that keep a key beside each entry, with call counters showing which
 * callbacks ran.
 */
#include "hash-table/entry_table.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include <iterator>
#include <vector>

// The table's memory comes from here instead of the library's own file, so a
// test can make the allocation after the next N fail.
namespace
{

long allocations_left = -1; // negative: no limit
long allocation_calls = 0;

// Counts the request even when it is refused. With allocations_left at 1, the first request passes
// and takes it to 0, and those after it fail with ENOMEM until a test sets the limit again.
bool allocation_allowed()
{
    allocation_calls++;
    if (allocations_left < 0)
        return true;
    if (allocations_left == 0) {
        errno = ENOMEM;
        return false;
    }
    allocations_left--;
    return true;
}

} // namespace

// Defined outside the unnamed namespace, because the table's code must be able to link to it by
// name.
void *entry_table_alloc(size_t size)
{
    return allocation_allowed() ? malloc(size) : nullptr;
}

void *entry_table_alloc_zeroed(size_t count, size_t size)
{
    return allocation_allowed() ? calloc(count, size) : nullptr;
}

namespace
{

struct keyed {
    size_t key;
};

size_t key_modulo(const void *entry, size_t count)
{
    return static_cast<const keyed *>(entry)->key % count;
}

// Sends everything to bucket 0, so that each entry after the first has to go into the chain.
size_t first_bucket(const void *, size_t)
{
    return 0;
}

// The count itself is the smallest index outside the buckets, whose valid range ends at count - 1.
size_t past_the_end(const void *, size_t count)
{
    return count;
}

bool same_key(const void *probe, const void *stored)
{
    return static_cast<const keyed *>(probe)->key == static_cast<const keyed *>(stored)->key;
}

// Owns the entries a test stores, and the table, and restores the allocator.
struct fixture : testing::Test {
    entry_table *table = nullptr;
    std::vector<keyed *> entries;

    void TearDown() override
    {
        // The limit is global and would carry over into the next test if an assertion ended this
        // one before it lifted the limit.
        allocations_left = -1;
        discard();
    }

    // Frees the table and the entries, for a test that starts afresh.
    void discard()
    {
        // The fixture's tables are created without a release function, so freeing one leaves the
        // entries to be deleted below.
        if (table)
            entry_table_free(table);
        table = nullptr;
        for (keyed *entry : entries)
            delete entry;
        entries.clear();
    }

    // The entry is recorded before any insertion, so it is deleted at the end whether or not the
    // table accepts it. A test whose insertion is refused must take it off the list before
    // expect_consistent, which compares the list's length with the table's count.
    keyed *make(size_t key)
    {
        entries.push_back(new keyed{key});
        return entries.back();
    }

    // Inserts a new entry and expects it to be added.
    void add(size_t key)
    {
        keyed *entry = make(key);
        ASSERT_EQ(entry_table_insert(table, entry), entry) << "key " << key;
    }
};

// Every stored entry sits in the bucket its hash names, the counts agree
// with the buckets, and every entry this test made is found as itself.
void expect_consistent(const entry_table *table, const std::vector<keyed *> &stored)
{
    // The counts are rebuilt from the buckets and then compared with the table's own. A bucket
    // holds its first entry itself and the others in nodes, so a bucket with three entries adds 1
    // to used and 3 to count.
    size_t used = 0, count = 0;
    for (const entry_bucket *bucket = table->buckets; bucket < table->buckets_end; bucket++) {
        size_t index = bucket - table->buckets;
        if (!bucket->entry) {
            EXPECT_EQ(bucket->next, nullptr) << "empty head with a chain at " << index;
            continue;
        }
        used++;
        count++;
        EXPECT_EQ(table->hash(bucket->entry, table->bucket_count), index);
        for (const entry_node *node = bucket->next; node; node = node->next) {
            count++;
            EXPECT_EQ(table->hash(node->entry, table->bucket_count), index);
        }
    }
    EXPECT_EQ(table->buckets_end - table->buckets, static_cast<ptrdiff_t>(table->bucket_count));
    EXPECT_EQ(used, table->buckets_used);
    EXPECT_EQ(count, table->entry_count);
    EXPECT_EQ(count, stored.size());
    // Identity is compared, not equality, so the stored entries must have distinct keys: of two
    // equal ones, only one could be found as itself.
    for (keyed *entry : stored)
        EXPECT_EQ(entry_table_find(table, entry), entry) << "key " << entry->key;
}

struct hint_case {
    size_t hint;
    size_t buckets;
};

// The hint is divided by the fill limit of 0.8 and taken up to a prime: 61 / 0.8 = 76.25 gives 79,
// 8 / 0.8 = 10 gives 11, and 1000 / 0.8 = 1250 gives 1259. The smallest table has 11 buckets, even
// for a hint of 0.
const hint_case hint_cases[] = {
    {61, 79}, {7, 11}, {0, 11}, {8, 11}, {10, 13}, {100, 127}, {1000, 1259},
};

TEST(EntryTableBucketCount, FollowsTheExpectedFill)
{
    for (const hint_case &row : hint_cases)
        EXPECT_EQ(entry_table_bucket_count(row.hint), row.buckets) << "hint " << row.hint;
}

TEST(EntryTableBucketCount, ImpossibleSizesFailWithEnomem)
{
    // SIZE_MAX / 0.8 exceeds 2^64; 2^61 / 0.8 fits but needs 2^60 or more heads.
    for (size_t hint : {SIZE_MAX, size_t{1} << 61, size_t{1} << 60}) {
        errno = 0;
        EXPECT_EQ(entry_table_bucket_count(hint), 0u) << "hint " << hint;
        EXPECT_EQ(errno, ENOMEM);
    }
}

struct prime_case {
    size_t candidate;
    size_t prime;
};

// Squares of primes (9, 25, 49, 121, 169) catch a divisor test that stops
// one step early.
const prime_case prime_cases[] = {
    {0, 11},  {9, 11},    {10, 11},   {11, 11},
    {12, 13}, {14, 17},   {24, 29},   {25, 29},
    {49, 53}, {120, 127}, {121, 127}, {169, 173},
    {76, 79}, {111, 113}, {158, 163}, {4294967291, 4294967291},
};

TEST(NextPrimeAtLeast, SkipsEveryNumberWithAnOddDivisor)
{
    for (const prime_case &row : prime_cases)
        EXPECT_EQ(next_prime_at_least(row.candidate), row.prime) << row.candidate;
}

TEST(NextPrimeAtLeast, StopsAtTheLargestValue)
{
    // SIZE_MAX is returned although it is not a prime (for 64 bits it is divisible by 3), because
    // a search going further would wrap to 0.
    EXPECT_EQ(next_prime_at_least(SIZE_MAX - 1), SIZE_MAX);
}

TEST_F(fixture, CreatedTableIsEmpty)
{
    table = entry_table_create(61, key_modulo, same_key, nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->bucket_count, 79u);
    EXPECT_EQ(table->buckets_used, 0u);
    EXPECT_EQ(table->entry_count, 0u);
    EXPECT_EQ(table->spare_nodes, nullptr);
    keyed probe{3};
    EXPECT_EQ(entry_table_find(table, &probe), nullptr);
    expect_consistent(table, entries);
}

TEST_F(fixture, CreateReportsTheAllocatorsFailure)
{
    // The first allocation is the record, the second the bucket array.
    for (long succeeding : {0, 1}) {
        allocations_left = succeeding;
        errno = 0;
        EXPECT_EQ(entry_table_create(61, key_modulo, same_key, nullptr), nullptr);
        EXPECT_EQ(errno, ENOMEM);
    }
    allocations_left = -1;
    errno = 0;
    // No allocation is refused here: the bucket count for this hint cannot be represented, and
    // that alone must give ENOMEM.
    EXPECT_EQ(entry_table_create(SIZE_MAX, key_modulo, same_key, nullptr), nullptr);
    EXPECT_EQ(errno, ENOMEM);
}

TEST_F(fixture, EqualEntryIsReturnedNotAdded)
{
    table = entry_table_create(7, first_bucket, same_key, nullptr);
    ASSERT_NE(table, nullptr);
    for (size_t key : {1, 2, 3})
        add(key);
    for (size_t index = 0; index < 3; index++) {
        // The twin has an equal key at another address, so getting the stored entry back shows
        // that the comparison function decided, not the pointer.
        keyed *twin = make(entries[index]->key);
        EXPECT_EQ(entry_table_insert(table, twin), entries[index]);
        EXPECT_EQ(entry_table_insert(table, entries[index]), entries[index]);
        EXPECT_EQ(entry_table_find(table, twin), entries[index]);
    }
    EXPECT_EQ(table->entry_count, 3u);
    EXPECT_EQ(table->buckets_used, 1u);
}

TEST_F(fixture, OneBucketHoldsAChainOfAnyLength)
{
    table = entry_table_create(61, first_bucket, same_key, nullptr);
    ASSERT_NE(table, nullptr);
    for (size_t key = 0; key < 5000; key++)
        add(key);
    // Growth depends on buckets in use, not on entries. Here 5000 entries use one bucket of 79, so
    // the table keeps its size.
    EXPECT_EQ(table->bucket_count, 79u);
    EXPECT_EQ(table->buckets_used, 1u);
    expect_consistent(table, entries);
    keyed absent{5000};
    EXPECT_EQ(entry_table_find(table, &absent), nullptr);
}

TEST_F(fixture, NewestOverflowEntryFollowsTheHead)
{
    table = entry_table_create(7, first_bucket, same_key, nullptr);
    ASSERT_NE(table, nullptr);
    for (size_t key : {1, 2, 3})
        add(key);
    ASSERT_NE(table->buckets[0].next, nullptr);
    // Keys 1, 2, 3 end up in the order 1, 3, 2: the head stays in place and a new node is linked
    // directly behind it.
    EXPECT_EQ(table->buckets[0].entry, entries[0]);
    EXPECT_EQ(table->buckets[0].next->entry, entries[2]);
    EXPECT_EQ(table->buckets[0].next->next->entry, entries[1]);
}

struct growth_step {
    size_t buckets;
    size_t used_when_it_grows;
};

// 64 is the first used count above 0.8 x 79, 91 above 0.8 x 113, and so on.
const growth_step growth_steps[] = {
    {79, 64}, {113, 91}, {163, 131}, {233, 187}, {331, 265}, {467, 0},
};

TEST_F(fixture, GrowsOnBucketsInUseBeforeAdding)
{
    table = entry_table_create(61, key_modulo, same_key, nullptr);
    ASSERT_NE(table, nullptr);
    size_t key = 0; // keys below the bucket count each use a bucket of their own
    // The last row serves only as the size reached by the growth before it, so the loop stops one
    // row early.
    for (size_t step = 0; step + 1 < std::size(growth_steps); step++) {
        const growth_step &row = growth_steps[step];
        while (table->buckets_used < row.used_when_it_grows) {
            add(key++);
            ASSERT_EQ(table->bucket_count, row.buckets) << "grew early, at " << key;
        }
        // At 64 used buckets of 79 the limit of 63.2 is passed, but the table has not grown yet.
        // The next insertion finds this, grows to 113 and only then adds its entry, leaving 65 in
        // use.
        add(key++);
        EXPECT_EQ(table->bucket_count, growth_steps[step + 1].buckets);
        EXPECT_EQ(table->buckets_used, row.used_when_it_grows + 1);
        expect_consistent(table, entries);
    }
}

TEST_F(fixture, ResizeReusesSpareNodes)
{
    table = entry_table_create(7, key_modulo, same_key, nullptr);
    ASSERT_NE(table, nullptr);
    for (size_t key : {0, 11, 22})
        add(key); // one bucket of 11, three buckets of 29
    // A hint of 20 asks for 25 buckets, which becomes 29. Keys 0, 11 and 22 shared bucket 0 of 11
    // through two nodes; now each is a head, and both nodes become spare.
    ASSERT_TRUE(entry_table_resize(table, 20));
    ASSERT_EQ(table->bucket_count, 29u);
    ASSERT_NE(table->spare_nodes, nullptr);
    expect_consistent(table, entries);
    long before = allocation_calls;
    // 29 and 58 both fall into bucket 0 of 29, which key 0 occupies, so each needs a node and
    // takes a spare one.
    add(29);
    add(58);
    EXPECT_EQ(allocation_calls, before) << "the two released nodes were not reused";
    EXPECT_EQ(table->spare_nodes, nullptr);
    expect_consistent(table, entries);
}

TEST_F(fixture, ResizeToTheSameCountChangesNothing)
{
    table = entry_table_create(61, key_modulo, same_key, nullptr);
    ASSERT_NE(table, nullptr);
    add(5);
    entry_bucket *buckets = table->buckets;
    // 62 / 0.8 = 77.5 also leads to 79 buckets, so the call must succeed without asking for
    // memory.
    allocations_left = 0;
    EXPECT_TRUE(entry_table_resize(table, 62));
    EXPECT_EQ(table->buckets, buckets);
}

// The key in bucket `old_bucket` of 79 and `new_bucket` of 113.
size_t key_in_buckets(size_t old_bucket, size_t new_bucket)
{
    // Adding 79 keeps the remainder by 79, and since 79 and 113 are different primes, the sums
    // pass through every remainder by 113 within 113 tries. For buckets 64 and 100 the loop adds
    // 79 ninety-two times and returns 7332, which is 92 x 79 + 64 and also 64 x 113 + 100.
    size_t key = old_bucket;
    while (key % 113 != new_bucket)
        key += 79;
    return key;
}

// For each N, a fresh table whose next growth is refused at the Nth
// allocation: the bucket array, or a node midway through the move. The 64
// entries use 64 buckets of 79 but crowd into 8 of 113, so that 56 of them
// need a new node on the way.
TEST_F(fixture, FailedGrowthLeavesEveryEntryFindable)
{
    int node_failures = 0;
    for (long succeeding = 0;; succeeding++) {
        table = entry_table_create(61, key_modulo, same_key, nullptr);
        ASSERT_NE(table, nullptr);
        for (size_t bucket = 0; bucket < 64; bucket++)
            add(key_in_buckets(bucket, bucket % 8));
        ASSERT_EQ(table->bucket_count, 79u);
        entry_bucket *buckets = table->buckets;
        keyed *extra = make(key_in_buckets(64, 100));
        // The limit is set only after the 64 entries are in, so the count starts at the growth.
        // With 0 the bucket array is refused, with 1 to 56 one of the nodes, and with 57 the
        // insertion succeeds.
        allocations_left = succeeding;
        errno = 0;
        void *result = entry_table_insert(table, extra);
        allocations_left = -1;
        if (result) {
            ASSERT_EQ(result, extra);
            EXPECT_EQ(table->bucket_count, 113u);
            // The 64 entries fill buckets 0 to 7 and the extra one goes alone into bucket 100,
            // where it needs no node.
            EXPECT_EQ(table->buckets_used, 9u);
            expect_consistent(table, entries);
            break;
        }
        EXPECT_EQ(errno, ENOMEM);
        // The same address shows that the old array was kept during the move and filled again
        // after the failure.
        EXPECT_EQ(table->buckets, buckets);
        EXPECT_EQ(table->bucket_count, 79u);
        EXPECT_EQ(table->buckets_used, 64u);
        entries.pop_back(); // `extra` was refused
        expect_consistent(table, entries);
        if (succeeding > 0)
            node_failures++;
        // The table still works once memory is back.
        EXPECT_EQ(entry_table_insert(table, extra), extra);
        // Back on the list, the entry is counted by the check below and deleted by discard.
        entries.push_back(extra);
        expect_consistent(table, entries);
        discard();
    }
    EXPECT_EQ(node_failures, 56);
}

// A deterministic scatter of keys, so that chains form in both sizes.
size_t scattered_key(size_t index)
{
    // The product is formed first and wraps around as unsigned arithmetic does; the shift then
    // drops its low 20 bits. Starting from index + 1 keeps index 0 from giving key 0.
    return (index + 1) * 0x9E3779B97F4A7C15u >> 20;
}

TEST_F(fixture, FailedShrinkLeavesEveryEntryFindable)
{
    // Into 11 buckets nearly every head needs a node: many failure points.
    for (long succeeding = 1;; succeeding++) {
        table = entry_table_create(1000, key_modulo, same_key, nullptr);
        ASSERT_NE(table, nullptr);
        for (size_t index = 0; index < 300; index++)
            add(scattered_key(index));
        allocations_left = succeeding;
        bool resized = entry_table_resize(table, 0);
        allocations_left = -1;
        if (resized) {
            EXPECT_EQ(table->bucket_count, 11u);
            expect_consistent(table, entries);
            EXPECT_GT(succeeding, 200);
            break;
        }
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_EQ(table->bucket_count, 1259u);
        expect_consistent(table, entries);
        discard();
    }
}

TEST_F(fixture, FailedNodeAllocationLeavesTheTableUnchanged)
{
    table = entry_table_create(7, first_bucket, same_key, nullptr);
    ASSERT_NE(table, nullptr);
    add(1);
    // The first entry sits in the bucket itself and needs no node. This one falls into the same
    // bucket and does, so the refusal hits the node allocation.
    keyed *second = make(2);
    allocations_left = 0;
    errno = 0;
    EXPECT_EQ(entry_table_insert(table, second), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    entries.pop_back();
    expect_consistent(table, entries);
    // The refused entry goes back on the list only so that TearDown deletes it.
    entries.push_back(second);
}

TEST(EntryTableDeathTest, HashOutsideTheBucketsAborts)
{
    entry_table *table = entry_table_create(7, past_the_end, same_key, nullptr);
    ASSERT_NE(table, nullptr);
    keyed probe{1};
    // The death check runs its statement in a child process, so the abort leaves this process's
    // table intact for the next check and for the final free.
    EXPECT_DEATH(entry_table_find(table, &probe), "");
    EXPECT_DEATH(entry_table_insert(table, &probe), "");
    entry_table_free(table);
}

TEST(EntryTableDeathTest, NullEntryAborts)
{
    entry_table *table = entry_table_create(7, key_modulo, same_key, nullptr);
    ASSERT_NE(table, nullptr);
    // A null entry marks an empty bucket and a null result marks a failed insertion, so null
    // cannot be stored as an entry.
    EXPECT_DEATH(entry_table_insert(table, nullptr), "");
    entry_table_free(table);
}

// A keyed table of `keyed` entries: the key is the entry's whole key, and
// the index mixes its low byte in again, as a file identity mixes in its
// inode. The counters tell how often each stage ran.
size_t key_calls = 0, one_stage_calls = 0, equal_calls = 0;

size_t whole_key(const void *entry)
{
    key_calls++;
    return static_cast<const keyed *>(entry)->key;
}

// Must give the same index as mixed_hash for the same entry. The exclusive or can exceed the
// count, hence the second remainder: for key 300 and 11 buckets, 300 % 11 = 3, 300 & 0xff = 44, 3
// ^ 44 = 47, and 47 % 11 = 3.
size_t mixed_index(size_t key, const void *entry, size_t count)
{
    return ((key % count) ^ (static_cast<const keyed *>(entry)->key & 0xff)) % count;
}

size_t mixed_hash(const void *entry, size_t count)
{
    one_stage_calls++;
    size_t key = static_cast<const keyed *>(entry)->key;
    return ((key % count) ^ (key & 0xff)) % count;
}

size_t modulo_index(size_t key, const void *, size_t count)
{
    return key % count;
}

size_t first_index(size_t, const void *, size_t)
{
    return 0;
}

bool counted_same_key(const void *probe, const void *stored)
{
    equal_calls++;
    return same_key(probe, stored);
}

// The entries of bucket `index` of `table`, head first, and in a keyed table
// the check that each is kept with its own key.
std::vector<const void *> bucket_entries(const entry_table *table, size_t index)
{
    std::vector<const void *> found;
    const entry_bucket *bucket = &table->buckets[index];
    if (!bucket->entry)
        return found;
    found.push_back(bucket->entry);
    // A plain table has no key function, so its buckets and nodes hold no key to check.
    if (table->key) {
        EXPECT_EQ(bucket->key, static_cast<const keyed *>(bucket->entry)->key);
    }
    for (const entry_node *node = bucket->next; node; node = node->next) {
        found.push_back(node->entry);
        if (table->key) {
            EXPECT_EQ(node->key, static_cast<const keyed *>(node->entry)->key);
        }
    }
    return found;
}

TEST_F(fixture, KeyedTablePlacesEveryEntryAsThePlainOne)
{
    // Both tables hold the same entry pointers and neither has a release function, so the entries
    // are deleted once, by the fixture.
    entry_table *plain = entry_table_create(7, mixed_hash, same_key, nullptr);
    table = entry_table_create_keyed(7, mixed_hash, whole_key, mixed_index, same_key, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(table, nullptr);
    for (size_t index = 0; index < 3000; index++) {
        keyed *entry = make(scattered_key(index));
        ASSERT_EQ(entry_table_insert(plain, entry), entry);
        ASSERT_EQ(entry_table_insert(table, entry), entry);
        ASSERT_EQ(table->bucket_count, plain->bucket_count) << "after " << index;
        ASSERT_EQ(table->buckets_used, plain->buckets_used) << "after " << index;
    }
    // Grown many times from 11 buckets, with chains along the way.
    EXPECT_GT(table->bucket_count, 2000u);
    EXPECT_LT(table->buckets_used, table->entry_count);
    for (size_t index = 0; index < table->bucket_count; index++)
        ASSERT_EQ(bucket_entries(table, index), bucket_entries(plain, index)) << index;
    expect_consistent(table, entries);
    entry_table_free(plain);
}

TEST_F(fixture, KeyedTableComputesEachKeyOnceThroughGrowth)
{
    table = entry_table_create_keyed(7, mixed_hash, whole_key, mixed_index, same_key, nullptr);
    ASSERT_NE(table, nullptr);
    // The counters are shared by the tests of this process and start from whatever earlier ones
    // left.
    key_calls = one_stage_calls = 0;
    for (size_t index = 0; index < 3000; index++)
        add(scattered_key(index));
    EXPECT_EQ(key_calls, 3000u);
    for (keyed *entry : entries)
        EXPECT_EQ(entry_table_find(table, entry), entry);
    // Insertion took one key call for each entry however often the table grew, and each lookup
    // adds one for its probe. expect_consistent is not used here because it calls the one-stage
    // hash, which must stay at 0.
    EXPECT_EQ(key_calls, 6000u);
    EXPECT_EQ(one_stage_calls, 0u);
}

TEST_F(fixture, KeysThatDifferAreNeverCompared)
{
    table = entry_table_create_keyed(7, first_bucket, whole_key, first_index, counted_same_key,
                                     nullptr);
    ASSERT_NE(table, nullptr);
    for (size_t key : {1, 2, 3, 4, 5})
        add(key);
    // All five entries share bucket 0, so a lookup has to pass entries with other keys. Key 9
    // matches none and must cause no comparison; key 3 matches one and must cause exactly one.
    equal_calls = 0;
    keyed absent{9}, twin{3};
    EXPECT_EQ(entry_table_find(table, &absent), nullptr);
    EXPECT_EQ(equal_calls, 0u);
    EXPECT_EQ(entry_table_find(table, &twin), entries[2]);
    EXPECT_EQ(equal_calls, 1u);
    EXPECT_EQ(entry_table_insert(table, &twin), entries[2]);
    EXPECT_EQ(table->entry_count, 5u);
}

// As FailedGrowthLeavesEveryEntryFindable, for a keyed table: the kept keys
// move back with their entries.
TEST_F(fixture, KeyedFailedGrowthLeavesEveryEntryFindable)
{
    int node_failures = 0;
    for (long succeeding = 0;; succeeding++) {
        table =
            entry_table_create_keyed(61, key_modulo, whole_key, modulo_index, same_key, nullptr);
        ASSERT_NE(table, nullptr);
        for (size_t bucket = 0; bucket < 64; bucket++)
            add(key_in_buckets(bucket, bucket % 8));
        keyed *extra = make(key_in_buckets(64, 100));
        allocations_left = succeeding;
        void *result = entry_table_insert(table, extra);
        allocations_left = -1;
        if (result) {
            EXPECT_EQ(table->bucket_count, 113u);
            // Called only for the checks inside it, that each entry still has its own key beside
            // it; the returned list is not needed.
            for (size_t index = 0; index < table->bucket_count; index++)
                bucket_entries(table, index);
            expect_consistent(table, entries);
            break;
        }
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_EQ(table->bucket_count, 79u);
        // Taken off the list first, because the entry is deleted directly below and discard would
        // otherwise delete it again.
        entries.pop_back();
        for (size_t index = 0; index < table->bucket_count; index++)
            bucket_entries(table, index);
        expect_consistent(table, entries);
        if (succeeding > 0)
            node_failures++;
        delete extra;
        discard();
    }
    EXPECT_EQ(node_failures, 56);
}

size_t released_count = 0;

// Handed to the table as its release function, so here the table owns the entries, unlike in the
// fixture's tests.
void count_release(void *entry)
{
    released_count++;
    delete static_cast<keyed *>(entry);
}

TEST(EntryTableFree, ReleasesEveryStoredEntry)
{
    entry_table *table = entry_table_create(7, first_bucket, same_key, count_release);
    ASSERT_NE(table, nullptr);
    // With every key in bucket 0, one entry is the head and nine are in the chain, so freeing has
    // to release both kinds to reach ten.
    for (size_t key = 0; key < 10; key++)
        ASSERT_NE(entry_table_insert(table, new keyed{key}), nullptr);
    released_count = 0;
    entry_table_free(table);
    EXPECT_EQ(released_count, 10u);
}

} // namespace
