// Inserting and then finding a million distinct file_identity entries: the
// entry table, plain and keyed, against the standard unordered set given the
// same hash and the same matching rule, side by side in rounds; prints the
// median table time / median set time for each kind of table.
#include "core/alloc.h"
#include "hash-table/entry_table.h"
#include "hash-table/file_identity.h"

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <time.h>
#include <unordered_set>
#include <vector>

namespace
{

constexpr size_t entry_total = 1000000;
// The size hint the system gives its table of created files.
constexpr size_t created_files_hint = 61;

// The entries, made once and shared by both containers, each allocated as
// the system allocates the entries it remembers: the record, then a copy of
// the name. The inodes are all distinct, so no equality check reaches the
// file system.
const std::vector<file_identity *> &all_identities(void)
{
    static std::vector<file_identity *> made = [] {
        std::vector<file_identity *> fresh;
        fresh.reserve(entry_total);
        char name[32];
        for (size_t index = 0; index < entry_total; index++) {
            snprintf(name, sizeof name, "file-%zu.o", index * 7 + 3);
            file_identity *entry = static_cast<file_identity *>(alloc_or_die(sizeof *entry));
            entry->name = strdup_or_die(name);
            entry->inode = 4096 + index * 13;
            entry->device = 2049;
            fresh.push_back(entry);
        }
        return fresh;
    }();
    return made;
}

// The table finds an identical pointer without asking the equality; the set
// gets the same rule.
struct same_rule {
    bool operator()(const file_identity *probe, const file_identity *stored) const
    {
        return probe == stored || file_identity_same(probe, stored);
    }
};

// The table's hash with the widest modulus; the set reduces it itself.
struct same_hash {
    size_t operator()(const file_identity *entry) const
    {
        return file_identity_hash(entry, SIZE_MAX);
    }
};

// Inserts every entry into `table`, then finds each, and frees the table.
// False when an entry was lost.
bool table_insert_then_find(entry_table *table)
{
    const std::vector<file_identity *> &made = all_identities();
    for (file_identity *entry : made)
        entry_table_insert(table, entry);
    size_t found = 0;
    for (const file_identity *entry : made)
        found += entry_table_find(table, entry) != nullptr;
    benchmark::DoNotOptimize(found);
    bool whole = table->entry_count == entry_total && found == entry_total;
    entry_table_free(table);
    return whole;
}

// The table as a plain one: every growth hashes each entry, its name
// included, again.
bool plain_table(void)
{
    return table_insert_then_find(
        entry_table_create(created_files_hint, file_identity_hash, file_identity_same, nullptr));
}

// The table keyed as file_identity_table_create makes it: each name is
// hashed once.
bool keyed_table(void)
{
    return table_insert_then_find(entry_table_create_keyed(created_files_hint, file_identity_hash,
                                                           file_identity_key, file_identity_index,
                                                           file_identity_same, nullptr));
}

bool unordered_set(void)
{
    const std::vector<file_identity *> &made = all_identities();
    std::unordered_set<const file_identity *, same_hash, same_rule> set;
    for (const file_identity *entry : made)
        set.insert(entry);
    size_t found = 0;
    for (const file_identity *entry : made)
        found += set.find(entry) != set.end();
    benchmark::DoNotOptimize(found);
    return set.size() == entry_total && found == entry_total;
}

double now_seconds(void)
{
    timespec moment;
    clock_gettime(CLOCK_MONOTONIC, &moment);
    return static_cast<double>(moment.tv_sec) + static_cast<double>(moment.tv_nsec) * 1e-9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct contender {
    const char *name;
    bool (*run)(void);
    std::vector<double> seconds;
};

// Each round runs the three once, each round in another order, so that a
// change of load on the machine falls on all of them alike; the medians
// are compared.
void insert_then_find_side_by_side(benchmark::State &state)
{
    all_identities();
    contender contenders[] = {
        {"plain_table", plain_table, {}},
        {"keyed_table", keyed_table, {}},
        {"unordered_set", unordered_set, {}},
    };
    size_t round = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < std::size(contenders); k++) {
            contender &each = contenders[(k + round) % std::size(contenders)];
            double start = now_seconds();
            bool whole = each.run();
            each.seconds.push_back(now_seconds() - start);
            if (!whole)
                state.SkipWithError("entries were lost");
        }
        round++;
    }
    double set = median(contenders[2].seconds);
    for (contender &each : contenders)
        state.counters[std::string(each.name) + "_ms"] = median(each.seconds) * 1e3;
    state.counters["plain_ratio"] = median(contenders[0].seconds) / set;
    state.counters["keyed_ratio"] = median(contenders[1].seconds) / set;
    printf("entry_table / unordered_set median time ratio: plain %.3f, keyed %.3f\n",
           median(contenders[0].seconds) / set, median(contenders[1].seconds) / set);
}

} // namespace

BENCHMARK(insert_then_find_side_by_side)->Iterations(9)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
