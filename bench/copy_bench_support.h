// Shared shapes of the copy engine's benchmarks: files made for them in a
// scratch directory, one copy by the engine exactly as install makes it, the
// engine's entry called with the destination given as its parts, and a
// reporter that keeps the median time of every benchmark, so that a program
// can print ratios of benchmarks measured in the same run.
#pragma once

#include "copy/copy_engine.h"
#include "copy/regular_copy.h"
#include "core/aligned_alloc.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <map>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace copy_bench
{

constexpr int64_t mib = int64_t{1} << 20;

// Writes `length` bytes of a repeating non-zero pattern at `offset` of the
// open file `fd` through one block of 1 MiB. False when a write fails.
inline bool write_pattern(int fd, int64_t offset, int64_t length)
{
    static char *block = nullptr;
    if (!block) {
        block = static_cast<char *>(aligned_alloc_or_die(4096, mib));
        for (int64_t i = 0; i < mib; i++)
            block[i] = static_cast<char>(i % 251 + 1);
    }
    while (length > 0) {
        size_t count = length < mib ? length : mib;
        if (pwrite(fd, block, count, offset) != static_cast<ssize_t>(count))
            return false;
        offset += count;
        length -= count;
    }
    return true;
}

// Creates `name` of `length` bytes holding data in the `count` ranges of
// `data_ranges` (offset, length pairs) and holes elsewhere, and reads it
// once so that it is in the page cache. False on any failure.
inline bool make_source(const std::string &name, int64_t length, const int64_t (*data_ranges)[2],
                        size_t count)
{
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ftruncate(fd, length) == 0;
    for (size_t i = 0; ok && i < count; i++)
        ok = write_pattern(fd, data_ranges[i][0], data_ranges[i][1]);
    ok = ok && fsync(fd) == 0;
    char *buffer = static_cast<char *>(aligned_alloc_or_die(4096, mib));
    for (int64_t offset = 0; ok && offset < length; offset += mib)
        ok = pread(fd, buffer, mib, offset) >= 0;
    free(buffer);
    return close(fd) == 0 && ok;
}

// Where the benchmarks make their files: COPY_BENCH_DIR, else /tmp.
inline const char *scratch_parent()
{
    const char *parent = getenv("COPY_BENCH_DIR");
    return parent && *parent ? parent : "/tmp";
}

// A fresh directory under `parent` (the benchmark's own), or "".
inline std::string make_scratch(const char *parent)
{
    std::string pattern = std::string(parent) + "/copy_bench.XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : "";
}

inline void remove_scratch(const std::string &directory)
{
    if (!directory.empty() && system(("rm -rf '" + directory + "'").c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", directory.c_str());
}

// One copy by the engine with install's options, into a destination name
// that is free. True on success.
inline bool engine_copy(const std::string &source, const std::string &dest)
{
    static cp_options options;
    static bool ready = false;
    if (!ready) {
        init_copy_options(&options);
        ready = true;
    }
    opened_source opened = {.name = source.c_str(), .status = {}};
    if (stat(source.c_str(), &opened.status) != 0)
        return false;
    const destination where = destination_at(dest.c_str(), AT_FDCWD, dest.c_str());
    return produce_regular_copy(&opened, &where, &options, 0600, /*name_is_free=*/true).ok;
}

// copy_to_destination to `dest_relative` relative to the directory handle
// `dest_dir_fd` (an open directory or AT_FDCWD), whose full name for
// messages is `dest_name`.
inline bool copy_to_destination(const char *source_name, const char *dest_name, int dest_dir_fd,
                                const char *dest_relative, const cp_options *options)
{
    const destination dest = destination_at(dest_name, dest_dir_fd, dest_relative);
    return ::copy_to_destination(source_name, &dest, options);
}

// Runs `copy` once per iteration into `dest`, which is removed before each
// iteration outside the measured time.
template <typename copy_function>
void time_copies(benchmark::State &state, const std::string &dest, copy_function copy)
{
    for (auto _ : state) {
        state.PauseTiming();
        unlink(dest.c_str());
        state.ResumeTiming();
        if (!copy()) {
            state.SkipWithError("the copy failed");
            break;
        }
    }
    unlink(dest.c_str());
}

// Prints as usual and keeps the median of every repeated benchmark.
struct median_reporter : benchmark::ConsoleReporter {
    std::map<std::string, double> medians;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "LABEL: R" with R the ratio of the two medians, or says that one
    // of them is missing.
    void print_ratio(const char *label, const char *measured, const char *baseline)
    {
        double top = medians[measured];
        double bottom = medians[baseline];
        if (top > 0 && bottom > 0)
            printf("%s: %.3f\n", label, top / bottom);
        else
            printf("%s: not measured\n", label);
    }
};

// Runs the registered benchmarks with a median_reporter, their repetitions
// interleaved at random unless the command line says otherwise, so that a
// machine whose load changes during the run slows every benchmark alike.
// False when the command line had arguments the library does not know.
inline bool run_benchmarks(int argc, char **argv, median_reporter *reporter)
{
    std::vector<char *> arguments(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    arguments.insert(arguments.begin() + (argc > 0 ? 1 : 0), interleave);
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return false;
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
    return true;
}

} // namespace copy_bench
