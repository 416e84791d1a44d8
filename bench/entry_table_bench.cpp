// Inserting and then finding a million distinct file_identity entries: the
// entry table, plain and keyed, against the standard unordered set given the
// same hash and the same matching rule, measured in one run; prints table
// time / set time for each kind of table.
#include "core/alloc.h"
#include "hash-table/entry_table.h"
#include "hash-table/file_identity.h"

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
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
void insert_then_find(benchmark::State &state, entry_table *table)
{
    const std::vector<file_identity *> &made = all_identities();
    for (file_identity *entry : made)
        entry_table_insert(table, entry);
    size_t found = 0;
    for (const file_identity *entry : made)
        found += entry_table_find(table, entry) != nullptr;
    benchmark::DoNotOptimize(found);
    if (table->entry_count != entry_total || found != entry_total)
        state.SkipWithError("the table lost entries");
    entry_table_free(table);
}

// The table as a plain one: every growth hashes each entry, its name
// included, again.
void entry_table_insert_then_find(benchmark::State &state)
{
    for (auto _ : state)
        insert_then_find(state, entry_table_create(created_files_hint, file_identity_hash,
                                                   file_identity_same, nullptr));
}

// The table keyed as the system creates it: the name is hashed once per
// entry.
void keyed_entry_table_insert_then_find(benchmark::State &state)
{
    for (auto _ : state)
        insert_then_find(state, entry_table_create_keyed(created_files_hint, file_identity_hash,
                                                         file_identity_key, file_identity_index,
                                                         file_identity_same, nullptr));
}

void unordered_set_insert_then_find(benchmark::State &state)
{
    const std::vector<file_identity *> &made = all_identities();
    for (auto _ : state) {
        std::unordered_set<const file_identity *, same_hash, same_rule> set;
        for (const file_identity *entry : made)
            set.insert(entry);
        size_t found = 0;
        for (const file_identity *entry : made)
            found += set.find(entry) != set.end();
        benchmark::DoNotOptimize(found);
        if (set.size() != entry_total || found != entry_total)
            state.SkipWithError("the set lost entries");
    }
}

// Repeated, so that the ratio compares medians; a loaded machine moves
// single runs a long way.
BENCHMARK(entry_table_insert_then_find)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(keyed_entry_table_insert_then_find)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(unordered_set_insert_then_find)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Prints as usual and keeps every repetition's real time per iteration.
struct timing_reporter : benchmark::ConsoleReporter {
    std::map<std::string, std::vector<double>> times;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }

    // The median time of a benchmark, or 0 when it did not run.
    double median(const std::string &name)
    {
        std::vector<double> &runs = times[name];
        if (runs.empty())
            return 0;
        std::sort(runs.begin(), runs.end());
        size_t middle = runs.size() / 2;
        return runs.size() % 2 ? runs[middle] : (runs[middle - 1] + runs[middle]) / 2;
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    timing_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double table = reporter.median("entry_table_insert_then_find");
    double keyed = reporter.median("keyed_entry_table_insert_then_find");
    double set = reporter.median("unordered_set_insert_then_find");
    if (table > 0 && set > 0)
        printf("entry_table / unordered_set median time ratio: %.3f\n", table / set);
    if (keyed > 0 && set > 0)
        printf("keyed entry_table / unordered_set median time ratio: %.3f\n", keyed / set);
    return 0;
}
