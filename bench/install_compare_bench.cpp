// Compare mode, where nothing is to be copied. `install -C SOURCE DEST` on
// an identical 1 KiB file, alternating with a minimal C program built with
// the same flags that makes the same status and content checks and sets the
// mode again; and `install -C` on two identical 1 GiB files in the page
// cache against `cmp` on the same pair, with the processor time of each
// split into user and system time and the read calls each makes counted
// under strace -c. Prints the ratios.
#include "install_bench_support.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string>
#include <utility>
#include <vector>

using namespace install_bench;

namespace
{

const char purpose[] = "install_compare_bench";

// The pair compared: a source with mode 0644 and a destination that is
// what installing it with the default mode gives.
struct file_pair {
    std::string source;
    std::string dest;
};

// Makes the pair in `dir` with `size` bytes each (written in blocks of at
// most 1 MiB) and reads both once. False on any failure.
bool make_pair(const std::string &dir, int64_t size, file_pair *pair)
{
    *pair = {dir + "/source", dir + "/dest"};
    const int64_t block = 1 << 20;
    std::string data = file_data(static_cast<int>(size < block ? size : block), 3);
    for (const std::string *name : {&pair->source, &pair->dest}) {
        int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        bool written = true;
        for (int64_t offset = 0; written && offset < size; offset += block) {
            size_t count = static_cast<size_t>(size - offset < block ? size - offset : block);
            written = write(fd, data.data(), count) == static_cast<ssize_t>(count);
        }
        if (close(fd) != 0 || !written || !read_whole_file(*name))
            return false;
    }
    return chmod(pair->dest.c_str(), 0755) == 0;
}

// The scratch directory of this program, made on first use; "" when it
// could not be made.
const std::string &scratch()
{
    static std::string made = make_scratch(purpose);
    return made;
}

ino_t inode_of(const std::string &name)
{
    struct stat status;
    return stat(name.c_str(), &status) == 0 ? status.st_ino : 0;
}

void compare_identical_small_file(benchmark::State &state)
{
    file_pair pair;
    std::string dir = scratch() + "/small";
    if (scratch().empty() || mkdir(dir.c_str(), 0755) != 0 || !make_pair(dir, 1024, &pair)) {
        state.SkipWithError("cannot make the files");
        return;
    }
    const ino_t dest_inode = inode_of(pair.dest);
    double install_seconds = 0, baseline_seconds = 0;
    bool install_first = true;
    for (auto _ : state) {
        // Alternating the order keeps either side from always finding the
        // caches warmed by the other.
        const char *programs[2] = {INSTALL_PROGRAM_PATH, BASELINE_PROGRAM_PATH};
        if (!install_first)
            std::swap(programs[0], programs[1]);
        double seconds[2];
        for (int k = 0; k < 2; k++)
            seconds[k] = timed_run({{programs[k], "-C", pair.source, pair.dest}});
        if (seconds[0] < 0 || seconds[1] < 0 || inode_of(pair.dest) != dest_inode) {
            state.SkipWithError("the identical destination was not left alone");
            break;
        }
        install_seconds += install_first ? seconds[0] : seconds[1];
        baseline_seconds += install_first ? seconds[1] : seconds[0];
        install_first = !install_first;
    }
    double runs = static_cast<double>(state.iterations());
    state.counters["install_us"] = install_seconds / runs * 1e6;
    state.counters["baseline_us"] = baseline_seconds / runs * 1e6;
    state.counters["ratio"] = install_seconds / baseline_seconds;
}

// Read calls of one traced run of `request`, or -1.
long traced_reads(start_request request)
{
    std::string log = scratch() + "/strace.log";
    request.arguments.insert(request.arguments.begin(),
                             {"strace", "-c", "-e", "trace=read", "-o", log});
    if (timed_run(request) < 0)
        return -1;
    std::map<std::string, long> calls = strace_counts(log);
    unlink(log.c_str());
    return calls.count("read") ? calls["read"] : -1;
}

// What one contender of the large comparison took, run by run.
struct usage_record {
    std::vector<double> real, user, system;
};

void record(usage_record *record, double real, const struct rusage &usage)
{
    record->real.push_back(real);
    record->user.push_back(seconds_of(usage.ru_utime));
    record->system.push_back(seconds_of(usage.ru_stime));
}

void compare_identical_large_file(benchmark::State &state)
{
    if (!on_path("cmp")) {
        state.SkipWithError("cmp is not installed (Debian package diffutils)");
        return;
    }
    file_pair pair;
    std::string dir = scratch() + "/large";
    const int64_t size = int64_t{1} << 30;
    if (scratch().empty() || mkdir(dir.c_str(), 0755) != 0 || !make_pair(dir, size, &pair)) {
        state.SkipWithError("cannot make the files");
        return;
    }
    const start_request install = {{INSTALL_PROGRAM_PATH, "-C", pair.source, pair.dest}};
    const start_request cmp = {{"cmp", pair.source, pair.dest}};
    usage_record install_usage, cmp_usage;
    bool install_first = true;
    for (auto _ : state) {
        struct rusage first_usage, second_usage;
        double first = timed_run(install_first ? install : cmp, &first_usage);
        double second = timed_run(install_first ? cmp : install, &second_usage);
        if (first < 0 || second < 0) {
            state.SkipWithError("a comparison failed");
            break;
        }
        record(install_first ? &install_usage : &cmp_usage, first, first_usage);
        record(install_first ? &cmp_usage : &install_usage, second, second_usage);
        install_first = !install_first;
    }
    if (install_usage.real.empty() || cmp_usage.real.empty())
        return;
    state.counters["install_s"] = median(install_usage.real);
    state.counters["install_user_s"] = median(install_usage.user);
    state.counters["install_sys_s"] = median(install_usage.system);
    state.counters["cmp_s"] = median(cmp_usage.real);
    state.counters["cmp_user_s"] = median(cmp_usage.user);
    state.counters["cmp_sys_s"] = median(cmp_usage.system);
    state.counters["ratio"] = median(install_usage.real) / median(cmp_usage.real);
    if (!on_path("strace")) {
        printf("strace is not installed (Debian package strace): read calls not counted\n");
        return;
    }
    // Both files are read whole, so the bytes per call follow from the count.
    long install_reads = traced_reads(install);
    long cmp_reads = traced_reads(cmp);
    if (install_reads > 0 && cmp_reads > 0)
        printf("read calls for 2 x 1 GiB: install -C %ld (%.0f bytes each), cmp %ld (%.0f bytes "
               "each)\n",
               install_reads, 2.0 * static_cast<double>(size) / static_cast<double>(install_reads),
               cmp_reads, 2.0 * static_cast<double>(size) / static_cast<double>(cmp_reads));
}

} // namespace

BENCHMARK(compare_identical_small_file)->Iterations(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(compare_identical_large_file)->Iterations(6)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return run_benchmarks(argc, argv, [] {
        if (!scratch().empty())
            remove_scratch(scratch());
    });
}
