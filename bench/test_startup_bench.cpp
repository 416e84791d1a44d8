// Start-up cost of the test program: `test -f FILE` is started again and
// again, alternating with a minimal C program that does only the mandatory
// work (locale, closing of the standard streams at exit, one stat). The
// ratio of their total times is the figure that matters.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

namespace
{

double now_seconds()
{
    timespec moment;
    clock_gettime(CLOCK_MONOTONIC, &moment);
    return static_cast<double>(moment.tv_sec) + static_cast<double>(moment.tv_nsec) * 1e-9;
}

// Seconds one start of `program -f FILE` took, up to its exit; aborts when
// the program cannot be started or does not answer true.
double timed_start(const char *program, const char *file)
{
    char *arguments[] = {const_cast<char *>(program), const_cast<char *>("-f"),
                         const_cast<char *>(file), nullptr};
    double start = now_seconds();
    pid_t child;
    if (posix_spawn(&child, program, nullptr, nullptr, arguments, environ) != 0) {
        perror(program);
        abort();
    }
    int status;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s -f %s did not answer true\n", program, file);
        abort();
    }
    return now_seconds() - start;
}

void test_program_start_up(benchmark::State &state)
{
    const char *file = BASELINE_PROGRAM_PATH;
    double test_seconds = 0;
    double baseline_seconds = 0;
    bool test_first = true;
    for (auto _ : state) {
        // Alternating the order keeps either side from always finding
        // the caches warmed by the other.
        if (test_first) {
            test_seconds += timed_start(TEST_PROGRAM_PATH, file);
            baseline_seconds += timed_start(BASELINE_PROGRAM_PATH, file);
        } else {
            baseline_seconds += timed_start(BASELINE_PROGRAM_PATH, file);
            test_seconds += timed_start(TEST_PROGRAM_PATH, file);
        }
        test_first = !test_first;
    }
    double starts = static_cast<double>(state.iterations());
    state.counters["test_us"] = test_seconds / starts * 1e6;
    state.counters["baseline_us"] = baseline_seconds / starts * 1e6;
    state.counters["ratio"] = test_seconds / baseline_seconds;
}

} // namespace

BENCHMARK(test_program_start_up)->Iterations(4000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
