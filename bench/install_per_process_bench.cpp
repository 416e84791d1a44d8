// One install process per file, as make runs it: each of the 10,000 files
// of 100 to 8,000 bytes is installed by its own `install SOURCE DEST`,
// alternating file by file with a minimal C program built with the same
// flags that copies the file with open, read, write and fchmod (and starts
// as such a program must: it selects the locale before anything else).
// Prints the time per file of each and the ratio. Then the same for one
// 4 KiB file installed again and again into a fresh destination. Both in
// the C.UTF-8 locale.
#include "install_bench_support.h"
#include "measured_locale.h"

#include <benchmark/benchmark.h>

#include <errno.h>
#include <stdio.h>
#include <string>
#include <vector>

using namespace install_bench;

namespace
{

const char purpose[] = "install_per_process_bench";

const std::string &scratch()
{
    return file_set_scratch(purpose);
}

// Seconds that `program` took to install file `index` of the set into
// `dest_dir`, or -1 when it failed.
double install_with(const char *program, const std::string &dest_dir, int index)
{
    std::string name = file_name(index);
    return timed_run({{program, scratch() + "/src/" + name, dest_dir + "/" + name}});
}

// Whether `dest_dir` holds every file of the set, byte for byte.
bool holds_file_set(const std::string &dest_dir)
{
    std::vector<int> sizes = file_sizes();
    for (int i = 0; i < file_count; i++)
        if (!holds_file_data(dest_dir + "/" + file_name(i), sizes[static_cast<size_t>(i)], i))
            return false;
    return true;
}

void one_process_per_file(benchmark::State &state)
{
    if (scratch().empty()) {
        state.SkipWithError("cannot make the source files");
        return;
    }
    const std::string install_dir = scratch() + "/by-install";
    const std::string baseline_dir = scratch() + "/by-baseline";
    std::vector<double> install_times, baseline_times;
    for (auto _ : state) {
        if (mkdir(install_dir.c_str(), 0755) != 0 || mkdir(baseline_dir.c_str(), 0755) != 0) {
            state.SkipWithError("cannot make the destination directories");
            break;
        }
        bool ok = true;
        for (int i = 0; i < file_count && ok; i++) {
            // Alternating the order keeps either side from always finding
            // the caches warmed by the other.
            double first, second;
            if (i % 2 == 0) {
                first = install_with(INSTALL_PROGRAM_PATH, install_dir, i);
                second = install_with(BASELINE_PROGRAM_PATH, baseline_dir, i);
                install_times.push_back(first);
                baseline_times.push_back(second);
            } else {
                first = install_with(BASELINE_PROGRAM_PATH, baseline_dir, i);
                second = install_with(INSTALL_PROGRAM_PATH, install_dir, i);
                baseline_times.push_back(first);
                install_times.push_back(second);
            }
            ok = first >= 0 && second >= 0;
        }
        ok = ok && holds_file_set(install_dir) && holds_file_set(baseline_dir);
        ok = remove_flat_directory(install_dir) && remove_flat_directory(baseline_dir) && ok;
        if (!ok) {
            state.SkipWithError("a file was not installed");
            break;
        }
    }
    if (install_times.empty() || install_times.size() != baseline_times.size())
        return;
    double install_total = 0, baseline_total = 0;
    for (size_t i = 0; i < install_times.size(); i++) {
        install_total += install_times[i];
        baseline_total += baseline_times[i];
    }
    double files = static_cast<double>(install_times.size());
    state.counters["install_us"] = install_total / files * 1e6;
    state.counters["baseline_us"] = baseline_total / files * 1e6;
    state.counters["ratio"] = install_total / baseline_total;
    state.counters["median_ratio"] = median(install_times) / median(baseline_times);
}

const int small_file_size = 4096;

// The scratch directory of the 4 KiB file, with the source in it; "" when
// it could not be made.
const std::string &small_file_scratch()
{
    static std::string made = [] {
        std::string dir = make_scratch("install_small_file_bench");
        if (!dir.empty() && !write_file(dir + "/src", small_file_size, 0)) {
            remove_scratch(dir);
            return std::string();
        }
        return dir;
    }();
    return made;
}

// Seconds that `program` took to install the 4 KiB source as the new file
// `dest`, or -1 when it failed.
double install_small_file(const char *program, const std::string &dest)
{
    if (unlink(dest.c_str()) != 0 && errno != ENOENT)
        return -1;
    return timed_run({{program, small_file_scratch() + "/src", dest}});
}

void one_small_file(benchmark::State &state)
{
    const std::string &dir = small_file_scratch();
    if (dir.empty()) {
        state.SkipWithError("cannot make the source file");
        return;
    }
    const std::string install_dest = dir + "/by-install";
    const std::string baseline_dest = dir + "/by-baseline";
    double install_total = 0, baseline_total = 0;
    bool install_first = true;
    for (auto _ : state) {
        double install_time, baseline_time;
        if (install_first) {
            install_time = install_small_file(INSTALL_PROGRAM_PATH, install_dest);
            baseline_time = install_small_file(BASELINE_PROGRAM_PATH, baseline_dest);
        } else {
            baseline_time = install_small_file(BASELINE_PROGRAM_PATH, baseline_dest);
            install_time = install_small_file(INSTALL_PROGRAM_PATH, install_dest);
        }
        install_first = !install_first;
        if (install_time < 0 || baseline_time < 0) {
            state.SkipWithError("the file was not installed");
            return;
        }
        install_total += install_time;
        baseline_total += baseline_time;
    }
    if (!holds_file_data(install_dest, small_file_size, 0) ||
        !holds_file_data(baseline_dest, small_file_size, 0)) {
        state.SkipWithError("an installed file differs from the source");
        return;
    }
    double runs = static_cast<double>(state.iterations());
    state.counters["install_us"] = install_total / runs * 1e6;
    state.counters["baseline_us"] = baseline_total / runs * 1e6;
    state.counters["ratio"] = install_total / baseline_total;
}

} // namespace

BENCHMARK(one_process_per_file)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(one_small_file)->Iterations(4000)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    measure_in_c_utf8();
    return run_benchmarks(argc, argv, [] {
        if (scratch_made)
            remove_scratch(scratch());
        if (!small_file_scratch().empty())
            remove_scratch(small_file_scratch());
    });
}
