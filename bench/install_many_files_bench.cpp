// Many small files in one run: 10,000 files of 100 to 8,000 bytes (sizes
// fixed by a seed) installed into one empty directory by a single
// `install -t DIR FILE...`, against `rsync -a SRC/ DST/` and
// `tar -C SRC -cf - . | tar -C DST -xf -` on the same files, each into a
// fresh empty directory with the sources in the page cache, in alternating
// order. Prints the median time of each and install's ratio to each. A
// second benchmark counts install's system calls per file under strace -c
// against the calls one installed file needs.
#include "install_bench_support.h"

#include <benchmark/benchmark.h>

#include <iterator>
#include <limits.h>
#include <stdio.h>
#include <string>
#include <vector>

using namespace install_bench;

namespace
{

// The calls one installed file cannot do without when it is new in its
// directory: the source examined following links, the destination looked
// up without following (it is missing), the source opened and its
// descriptor checked, the destination created exclusively and its
// descriptor examined, the data read and then the end of file, one write,
// both closed; then the new file opened again without following a link,
// checked to be the one made, given the installed mode through that
// descriptor and closed. No clone attempt: the file system refused the
// first one, and the refusal holds for the pair of devices. This C library
// makes the status calls on descriptors as newfstatat too.
const std::map<std::string, int> &required_calls()
{
    static const std::map<std::string, int> calls = {
        {"newfstatat", 5}, {"openat", 3}, {"read", 2}, {"write", 1}, {"fchmod", 1}, {"close", 3},
    };
    return calls;
}

int required_count(const std::string &name)
{
    auto found = required_calls().find(name);
    return found == required_calls().end() ? 0 : found->second;
}

int required_total()
{
    int total = 0;
    for (const auto &[name, count] : required_calls())
        total += count;
    return total;
}

const char purpose[] = "install_many_files_bench";

const std::string &scratch()
{
    return file_set_scratch(purpose);
}

// Bytes the kernel counts for one string of an argument vector or of the
// environment: the string, its terminator and its pointer.
size_t argument_bytes(const char *text)
{
    return strlen(text) + 1 + sizeof(char *);
}

// The first words of a command line that puts files into `dest`: install's
// or the baseline's.
std::vector<std::string> command_words(const std::string &dest, bool baseline)
{
    if (baseline)
        return {BASELINE_PROGRAM_PATH, dest};
    return {INSTALL_PROGRAM_PATH, "-t", dest};
}

// The command lines that put the first `count` files of the set into
// `dest`, run from the source directory: one when it fits the system's
// argument limit, else as few as fit.
std::vector<start_request> install_requests(const std::string &dest, int count,
                                            bool baseline = false)
{
    size_t environment = 0;
    for (char **variable = environ; *variable; variable++)
        environment += argument_bytes(*variable);
    const size_t limit = static_cast<size_t>(sysconf(_SC_ARG_MAX)) - 4096;
    std::vector<start_request> requests;
    size_t bytes = 0;
    for (int i = 0; i < count; i++) {
        std::string name = file_name(i);
        size_t size = argument_bytes(name.c_str());
        if (requests.empty() || bytes + size > limit) {
            requests.push_back({command_words(dest, baseline), scratch() + "/src"});
            bytes = environment;
            for (const std::string &word : requests.back().arguments)
                bytes += argument_bytes(word.c_str());
        }
        requests.back().arguments.push_back(name);
        bytes += size;
    }
    return requests;
}

// The seconds the command lines of `requests` took one after the other, or
// -1 when one failed. Each run_* below puts the file set into `dest` so.
double run_requests(const std::vector<start_request> &requests)
{
    double total = 0;
    for (const start_request &request : requests) {
        double seconds = timed_run(request);
        if (seconds < 0)
            return -1;
        total += seconds;
    }
    return total;
}

double run_install(const std::string &dest)
{
    return run_requests(install_requests(dest, file_count));
}

double run_required_calls(const std::string &dest)
{
    return run_requests(install_requests(dest, file_count, true));
}

double run_rsync(const std::string &dest)
{
    return timed_run({{"rsync", "-a", scratch() + "/src/", dest + "/"}});
}

double run_tar(const std::string &dest)
{
    return timed_pipeline({{"tar", "-C", scratch() + "/src", "-cf", "-", "."}},
                          {{"tar", "-C", dest, "-xf", "-"}});
}

// Whether `dest` holds every file of the set with its size and, when
// `contents`, its bytes.
bool holds_file_set(const std::string &dest, bool contents)
{
    std::vector<int> sizes = file_sizes();
    for (int i = 0; i < file_count; i++) {
        std::string name = dest + "/" + file_name(i);
        int size = sizes[static_cast<size_t>(i)];
        struct stat status;
        if (stat(name.c_str(), &status) != 0 || status.st_size != size ||
            (contents && !holds_file_data(name, size, i)))
            return false;
    }
    return true;
}

struct contender {
    const char *name;
    double (*run)(const std::string &dest);
    bool available;
    std::vector<double> seconds;
};

// Runs `each` once into a fresh empty directory and keeps its time; with
// `check_contents`, an install run must also have copied every byte. Null,
// else what went wrong.
const char *timed_copy(contender *each, bool check_contents)
{
    std::string dest = scratch() + "/dst";
    // Writeback of the last run's files must not land on this one.
    sync();
    if (mkdir(dest.c_str(), 0755) != 0)
        return "cannot make the destination directory";
    double seconds = each->run(dest);
    bool whole = seconds >= 0 && holds_file_set(dest, check_contents && each->run == run_install);
    if (!remove_flat_directory(dest) || !whole) {
        fprintf(stderr, "%s did not copy the file set\n", each->name);
        return "a contender failed";
    }
    each->seconds.push_back(seconds);
    return nullptr;
}

void many_files_one_invocation(benchmark::State &state)
{
    if (scratch().empty()) {
        state.SkipWithError("cannot make the source files");
        return;
    }
    contender contenders[] = {
        {"install", run_install, true, {}},
        {"rsync", run_rsync, on_path("rsync"), {}},
        {"tar", run_tar, on_path("tar"), {}},
        {"required_calls", run_required_calls, true, {}},
    };
    for (const contender &each : contenders)
        if (!each.available)
            printf("%s is not installed (Debian package %s): no ratio to it is measured\n",
                   each.name, each.name);
    size_t invocations = install_requests(scratch() + "/dst", file_count).size();
    if (invocations != 1)
        printf("the argument limit takes %zu install invocations for %d files\n", invocations,
               file_count);
    int round = 0;
    const char *failure = nullptr;
    for (auto _ : state) {
        // Each round starts the contenders in another order, so that none
        // always runs right after the same other.
        for (size_t k = 0; k < std::size(contenders) && !failure; k++) {
            contender &each = contenders[(k + static_cast<size_t>(round)) % std::size(contenders)];
            if (each.available)
                failure = timed_copy(&each, round == 0);
        }
        if (failure) {
            state.SkipWithError(failure);
            break;
        }
        round++;
    }
    if (failure)
        return;
    double install = median(contenders[0].seconds);
    state.counters["install_ms"] = install * 1e3;
    for (size_t k = 1; k < std::size(contenders); k++) {
        if (!contenders[k].available)
            continue;
        double other = median(contenders[k].seconds);
        state.counters[std::string(contenders[k].name) + "_ms"] = other * 1e3;
        state.counters["ratio_to_" + std::string(contenders[k].name)] = install / other;
    }
}

// install's calls under strace -c for the first `count` files of the set
// into a fresh directory; empty when the run failed.
std::map<std::string, long> traced_install(int count)
{
    std::string dest = scratch() + "/traced";
    std::string log = scratch() + "/strace.log";
    std::map<std::string, long> calls;
    if (mkdir(dest.c_str(), 0755) != 0)
        return calls;
    std::vector<start_request> requests = install_requests(dest, count);
    bool ran = requests.size() == 1;
    if (ran) {
        start_request traced = requests[0];
        traced.arguments.insert(traced.arguments.begin(), {"strace", "-f", "-c", "-o", log});
        ran = timed_run(traced) >= 0;
    }
    if (remove_flat_directory(dest) && ran)
        calls = strace_counts(log);
    return calls;
}

void many_files_system_calls(benchmark::State &state)
{
    if (!on_path("strace")) {
        state.SkipWithError("strace is not installed (Debian package strace)");
        return;
    }
    if (scratch().empty()) {
        state.SkipWithError("cannot make the source files");
        return;
    }
    std::map<std::string, long> many, one;
    for (auto _ : state) {
        many = traced_install(file_count);
        one = traced_install(1);
        if (many.empty() || one.empty()) {
            state.SkipWithError("the traced install failed");
            break;
        }
    }
    if (many.empty() || one.empty())
        return;
    // The run with one file carries the start-up and the end of the run,
    // so the difference is what the other files cost.
    const double files = file_count - 1;
    printf("%-12s %10s %10s\n", "call", "per file", "required");
    for (const auto &[name, count] : many) {
        double per_file = static_cast<double>(count - one[name]) / files;
        if (name != "total" && (per_file >= 0.005 || required_count(name) > 0))
            printf("%-12s %10.2f %10d\n", name.c_str(), per_file, required_count(name));
    }
    double total = static_cast<double>(many["total"] - one["total"]) / files;
    printf("%-12s %10.2f %10d\n", "total", total, required_total());
    state.counters["calls_per_file"] = total;
    state.counters["required_per_file"] = required_total();
}

} // namespace

BENCHMARK(many_files_one_invocation)->Iterations(11)->Unit(benchmark::kMillisecond);
BENCHMARK(many_files_system_calls)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return run_benchmarks(argc, argv, [] {
        if (scratch_made)
            remove_scratch(scratch());
    });
}
