// Cost of quoting a file name for a message, against the baseline of
// putting the name in single quotes with snprintf, measured in the same run.
#include "core/user_locale.h"
#include "text/quote.h"

#include <benchmark/benchmark.h>

#include <locale.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

namespace
{

// Names as messages show them: plain paths, a blank, a quote, a newline,
// accented letters.
const char *const names[] = {
    "/usr/local/bin/program",
    "build/output.o",
    "My Documents/report final.txt",
    "it's here",
    "line\nbreak",
    "caf\u00e9/r\u00e9sum\u00e9.pdf",
};

void snprintf_baseline(benchmark::State &state)
{
    char buffer[256];
    for (auto _ : state)
        for (const char *name : names) {
            snprintf(buffer, sizeof buffer, "'%s'", name);
            benchmark::DoNotOptimize(buffer);
        }
}

void quote_file_names(benchmark::State &state)
{
    for (auto _ : state)
        for (const char *name : names)
            benchmark::DoNotOptimize(quote_file_name(name));
}

void quote_words(benchmark::State &state)
{
    for (auto _ : state)
        for (const char *name : names)
            benchmark::DoNotOptimize(quote_text(name));
}

BENCHMARK(snprintf_baseline);
BENCHMARK(quote_file_names);
BENCHMARK(quote_words);

// Keeps each benchmark's time per iteration for the ratio lines.
struct ratio_reporter : benchmark::ConsoleReporter {
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    // The user's locale first, so that the first quoting keeps this one.
    select_user_locale();
    if (!setlocale(LC_ALL, "C.UTF-8"))
        setlocale(LC_ALL, "C");
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double baseline = reporter.times["snprintf_baseline"];
    for (const char *name : {"quote_file_names", "quote_words"})
        if (baseline > 0 && reporter.times.count(name))
            printf("%s: %.2f times the snprintf baseline (locale %s)\n", name,
                   reporter.times[name] / baseline, setlocale(LC_CTYPE, nullptr));
    return 0;
}
