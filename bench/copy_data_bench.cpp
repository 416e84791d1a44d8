// Copying a 256 MiB file that is in the page cache: the engine against a
// plain read/write loop through one 256 KiB page-aligned buffer, with the
// kernel's own copy_file_range beside them for comparison. Prints the
// median time ratios measured in this run.
#include "copy_bench_support.h"

using namespace copy_bench;

namespace
{

constexpr int64_t source_length = 256 * mib;
constexpr size_t loop_buffer_size = 256 * 1024;

std::string scratch;
std::string source;
std::string dest;

bool read_write_loop()
{
    int from = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    int to = open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    char *buffer = static_cast<char *>(aligned_alloc_or_die(getpagesize(), loop_buffer_size));
    bool ok = from >= 0 && to >= 0;
    ssize_t got;
    while (ok && (got = read(from, buffer, loop_buffer_size)) > 0)
        ok = write(to, buffer, got) == got;
    ok = ok && got == 0;
    free(buffer);
    ok = (from < 0 || close(from) == 0) && ok;
    return (to < 0 || close(to) == 0) && ok;
}

bool kernel_copy()
{
    int from = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    int to = open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = from >= 0 && to >= 0;
    ssize_t moved;
    while (ok && (moved = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0)) > 0)
        continue;
    ok = ok && moved == 0;
    ok = (from < 0 || close(from) == 0) && ok;
    return (to < 0 || close(to) == 0) && ok;
}

void engine(benchmark::State &state)
{
    time_copies(state, dest, [] { return engine_copy(source, dest); });
    state.SetBytesProcessed(state.iterations() * source_length);
}

void plain_loop(benchmark::State &state)
{
    time_copies(state, dest, read_write_loop);
    state.SetBytesProcessed(state.iterations() * source_length);
}

void copy_file_range_call(benchmark::State &state)
{
    time_copies(state, dest, kernel_copy);
    state.SetBytesProcessed(state.iterations() * source_length);
}

// Repeated, so that the ratio compares medians; a loaded machine moves
// single runs a long way.
BENCHMARK(engine)->Unit(benchmark::kMillisecond)->Repetitions(9);
BENCHMARK(plain_loop)->Unit(benchmark::kMillisecond)->Repetitions(9);
BENCHMARK(copy_file_range_call)->Unit(benchmark::kMillisecond)->Repetitions(9);

} // namespace

int main(int argc, char **argv)
{
    scratch = make_scratch(scratch_parent());
    source = scratch + "/source";
    dest = scratch + "/dest";
    const int64_t everything[][2] = {{0, source_length}};
    bool made = !scratch.empty() && make_source(source, source_length, everything, 1);
    if (!made)
        fprintf(stderr, "cannot make a 256 MiB source under %s\n", scratch_parent());
    median_reporter reporter;
    bool ran = made && run_benchmarks(argc, argv, &reporter);
    remove_scratch(scratch);
    if (!ran)
        return 1;
    reporter.print_ratio("engine / read-write loop median time ratio (goal <= 1.05)", "engine",
                         "plain_loop");
    reporter.print_ratio("copy_file_range / read-write loop median time ratio",
                         "copy_file_range_call", "plain_loop");
    return 0;
}
