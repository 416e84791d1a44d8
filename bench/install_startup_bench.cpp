// Start-up cost of install: `install --version >/dev/null` is started again
// and again, alternating with a minimal C program that selects the locale,
// registers the closing of the standard streams and prints a seven-line
// block. The ratio of their total times is the figure that matters.
#include <benchmark/benchmark.h>

#include <fcntl.h>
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

// Seconds one start of `program --version >/dev/null` took, up to its exit;
// aborts when the program cannot be started or does not succeed.
double timed_start(const char *program, const posix_spawn_file_actions_t *to_null)
{
    char *arguments[] = {const_cast<char *>(program), const_cast<char *>("--version"), nullptr};
    double start = now_seconds();
    pid_t child;
    if (posix_spawn(&child, program, to_null, nullptr, arguments, environ) != 0) {
        perror(program);
        abort();
    }
    int status;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s --version did not succeed\n", program);
        abort();
    }
    return now_seconds() - start;
}

void install_program_start_up(benchmark::State &state)
{
    posix_spawn_file_actions_t to_null;
    if (posix_spawn_file_actions_init(&to_null) != 0 ||
        posix_spawn_file_actions_addopen(&to_null, 1, "/dev/null", O_WRONLY, 0) != 0)
        abort();
    double install_seconds = 0;
    double baseline_seconds = 0;
    bool install_first = true;
    for (auto _ : state) {
        // Alternating the order keeps either side from always finding
        // the caches warmed by the other.
        if (install_first) {
            install_seconds += timed_start(INSTALL_PROGRAM_PATH, &to_null);
            baseline_seconds += timed_start(BASELINE_PROGRAM_PATH, &to_null);
        } else {
            baseline_seconds += timed_start(BASELINE_PROGRAM_PATH, &to_null);
            install_seconds += timed_start(INSTALL_PROGRAM_PATH, &to_null);
        }
        install_first = !install_first;
    }
    posix_spawn_file_actions_destroy(&to_null);
    double starts = static_cast<double>(state.iterations());
    state.counters["install_us"] = install_seconds / starts * 1e6;
    state.counters["baseline_us"] = baseline_seconds / starts * 1e6;
    state.counters["ratio"] = install_seconds / baseline_seconds;
}

} // namespace

BENCHMARK(install_program_start_up)->Iterations(4000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
