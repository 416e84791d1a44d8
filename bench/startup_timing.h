// Timing program starts: a program and its baseline are started again and
// again, alternately, and the ratio of their total times is reported.
#pragma once

#include "measured_locale.h"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

namespace startup_timing
{

inline double now_seconds()
{
    timespec moment;
    clock_gettime(CLOCK_MONOTONIC, &moment);
    return static_cast<double>(moment.tv_sec) + static_cast<double>(moment.tv_nsec) * 1e-9;
}

// Seconds one start of `arguments` (the program's name first) took, up to
// its exit, with `actions` (may be null) applied in the child; aborts when
// the program cannot be started or does not exit with status 0.
inline double timed_start(char *const arguments[], const posix_spawn_file_actions_t *actions)
{
    double start = now_seconds();
    pid_t child;
    if (posix_spawn(&child, arguments[0], actions, nullptr, arguments, environ) != 0) {
        perror(arguments[0]);
        abort();
    }
    int status;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s did not exit with status 0\n", arguments[0]);
        abort();
    }
    return now_seconds() - start;
}

// Runs the benchmark loop: each iteration starts `program` and `baseline`
// once, in alternating order, which keeps either side from always finding
// the caches warmed by the other. Reports NAME_us, baseline_us and ratio.
inline void alternate_starts(benchmark::State &state, const char *name, char *const program[],
                             char *const baseline[], const posix_spawn_file_actions_t *actions)
{
    double program_seconds = 0;
    double baseline_seconds = 0;
    bool program_first = true;
    for (auto _ : state) {
        if (program_first) {
            program_seconds += timed_start(program, actions);
            baseline_seconds += timed_start(baseline, actions);
        } else {
            baseline_seconds += timed_start(baseline, actions);
            program_seconds += timed_start(program, actions);
        }
        program_first = !program_first;
    }
    double starts = static_cast<double>(state.iterations());
    state.counters[std::string(name) + "_us"] = program_seconds / starts * 1e6;
    state.counters["baseline_us"] = baseline_seconds / starts * 1e6;
    state.counters["ratio"] = program_seconds / baseline_seconds;
}

// Runs the benchmarks of the command line with every program they start
// in the C.UTF-8 locale; the exit status of the benchmark program.
inline int run_in_c_utf8(int argc, char **argv)
{
    measure_in_c_utf8();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace startup_timing
