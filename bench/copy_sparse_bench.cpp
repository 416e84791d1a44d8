// Copying an 8 GiB file that holds 1 MiB of data in four extents against
// copying a dense file of 1 MiB, both by the engine: the holes should cost
// little. Checks once that the copy kept the holes, then prints the median
// time ratio measured in this run.
#include "copy_bench_support.h"

using namespace copy_bench;

namespace
{

constexpr int64_t sparse_length = int64_t{8} << 30;
constexpr int64_t quarter = 256 * 1024;

std::string scratch;
std::string sparse_source;
std::string dense_source;
std::string dest;

void sparse_8_gib(benchmark::State &state)
{
    time_copies(state, dest, [] { return engine_copy(sparse_source, dest); });
}

void dense_1_mib(benchmark::State &state)
{
    time_copies(state, dest, [] { return engine_copy(dense_source, dest); });
}

BENCHMARK(sparse_8_gib)->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(dense_1_mib)->Unit(benchmark::kMicrosecond)->Repetitions(9);

// Whether a copy of the sparse source has its length and no more allocated
// blocks than the source.
bool copy_keeps_holes()
{
    unlink(dest.c_str());
    struct stat source_status, dest_status;
    bool kept = engine_copy(sparse_source, dest) &&
                stat(sparse_source.c_str(), &source_status) == 0 &&
                stat(dest.c_str(), &dest_status) == 0 && dest_status.st_size == sparse_length &&
                dest_status.st_blocks <= source_status.st_blocks;
    unlink(dest.c_str());
    return kept;
}

} // namespace

int main(int argc, char **argv)
{
    scratch = make_scratch(scratch_parent());
    sparse_source = scratch + "/sparse";
    dense_source = scratch + "/dense";
    dest = scratch + "/dest";
    const int64_t spread[][2] = {{0, quarter},
                                 {sparse_length / 3, quarter},
                                 {sparse_length / 3 * 2, quarter},
                                 {sparse_length - quarter, quarter}};
    const int64_t everything[][2] = {{0, mib}};
    const char *problem = nullptr;
    if (scratch.empty() || !make_source(sparse_source, sparse_length, spread, 4) ||
        !make_source(dense_source, mib, everything, 1))
        problem = "cannot make the sources";
    else if (!copy_keeps_holes())
        problem = "the copy of the sparse file did not keep its holes";
    median_reporter reporter;
    bool ran = !problem && run_benchmarks(argc, argv, &reporter);
    remove_scratch(scratch);
    if (problem)
        fprintf(stderr, "%s (under %s)\n", problem, scratch_parent());
    if (!ran)
        return 1;
    reporter.print_ratio("8 GiB sparse / 1 MiB dense median time ratio (goal <= 2)", "sparse_8_gib",
                         "dense_1_mib");
    return 0;
}
