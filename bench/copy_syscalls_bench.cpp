// System calls per copied small file. The program copies N small files into
// a target directory through the engine's entry, as install does (a new
// destination each, the created-files table in use, no backups, no report),
// once with N files and once with none, both under strace -c. The difference
// divided by N is the engine's count per file; it is set against the calls
// one such copy cannot do without, listed below.
//
// Run as `copy_syscalls_bench`; started with --copy DIR N it is the copier.
#include "copy_bench_support.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// The calls one copy of a new small file needs: the source examined
// following links, the destination looked up without following, the source
// opened and its descriptor checked, the destination created exclusively,
// one clone attempt, the destination's block size read through its
// descriptor, the data read (then the end of file) and written, the mode
// set through the descriptor, both files closed, and the new file's
// identity read for the created-files table. This C library makes the
// status calls on descriptors as newfstatat too, so the three by name and
// the two by descriptor count together.
struct required_call {
    const char *name;
    int count;
};

const required_call required_calls[] = {
    {"newfstatat", 5}, {"openat", 2}, {"ioctl", 1}, {"read", 2},
    {"write", 1},      {"fchmod", 1}, {"close", 2},
};

int required_count(const std::string &name)
{
    for (const required_call &call : required_calls)
        if (name == call.name)
            return call.count;
    return 0;
}

constexpr int file_count = 500;
constexpr int file_size = 100;

// The copier: copies DIR/src/fI to DIR/dst/fI for I below `count`.
int copy_files(const char *dir, int count)
{
    if (chdir(dir) != 0)
        return 2;
    // As install starts.
    cp_options options;
    start_copy_engine(&options);
    start_created_files(&options);
    int target_fd = open("dst", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (target_fd < 0)
        return 2;
    for (int i = 0; i < count; i++) {
        char source[32], dest[32], relative[16];
        snprintf(source, sizeof source, "src/f%d", i);
        snprintf(dest, sizeof dest, "dst/f%d", i);
        snprintf(relative, sizeof relative, "f%d", i);
        if (!copy_bench::copy_to_destination(source, dest, target_fd, relative, &options))
            return 1;
    }
    return 0;
}

std::string self_path()
{
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return "";
    self[length] = '\0';
    return self;
}

// Runs the copier on `dir` for `count` files under strace -c and returns
// the calls per system call name, with "total"; empty when it failed.
std::map<std::string, long> traced_copy(const std::string &dir, int count)
{
    std::map<std::string, long> calls;
    std::string log = dir + "/strace.log";
    std::string command = "rm -rf '" + dir + "/dst' && mkdir '" + dir +
                          "/dst' && strace -f -c -o '" + log + "' '" + self_path() + "' --copy '" +
                          dir + "' " + std::to_string(count);
    if (system(command.c_str()) != 0)
        return calls;
    FILE *report = fopen(log.c_str(), "r");
    if (!report)
        return calls;
    char line[512];
    while (fgets(line, sizeof line, report)) {
        // "% time seconds usecs/call calls [errors] syscall"
        char *fields[8];
        int n = 0;
        for (char *field = strtok(line, " \t\n"); field && n < 8; field = strtok(nullptr, " \t\n"))
            fields[n++] = field;
        if ((n == 5 || n == 6) && strchr(fields[0], '.'))
            calls[fields[n - 1]] = atol(fields[3]);
    }
    fclose(report);
    return calls;
}

bool make_sources(const std::string &dir)
{
    if (mkdir((dir + "/src").c_str(), 0755) != 0)
        return false;
    std::string data(file_size, 'x');
    for (int i = 0; i < file_count; i++) {
        std::string name = dir + "/src/f" + std::to_string(i);
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        bool written = fd >= 0 && write(fd, data.data(), data.size()) == file_size;
        if (fd < 0 || close(fd) != 0 || !written)
            return false;
    }
    return true;
}

void copy_system_calls_per_small_file(benchmark::State &state)
{
    if (system("strace -V >/dev/null 2>&1") != 0) {
        const char *ci = getenv("CI");
        if (ci && strcmp(ci, "true") == 0) {
            fprintf(stderr, "strace is needed under CI\n");
            exit(1);
        }
        state.SkipWithError("strace is not installed");
        return;
    }
    char pattern[] = "/tmp/copy_syscalls_bench.XXXXXX";
    if (!mkdtemp(pattern) || !make_sources(pattern)) {
        state.SkipWithError("cannot make the source files");
        return;
    }
    std::string dir = pattern;
    double per_file = 0;
    std::map<std::string, long> with, without;
    for (auto _ : state) {
        with = traced_copy(dir, file_count);
        without = traced_copy(dir, 0);
        if (with.empty() || without.empty()) {
            state.SkipWithError("the traced copier failed");
            break;
        }
        per_file = double(with["total"] - without["total"]) / file_count;
    }
    int required = 0;
    for (const required_call &call : required_calls)
        required += call.count;
    state.counters["calls_per_file"] = per_file;
    state.counters["required_per_file"] = required;
    state.counters["ratio"] = per_file / required;
    for (const auto &[name, count] : with) {
        double per = double(count - without[name]) / file_count;
        if (name == "total" || per <= 0)
            continue;
        fprintf(stderr, "%-12s %6.2f per file, required %d%s\n", name.c_str(), per,
                required_count(name), per > required_count(name) ? "  <- beyond the need" : "");
    }
    fprintf(stderr, "measured %.2f calls per file, required %d: ratio %.3f\n", per_file, required,
            per_file / required);
    system(("rm -rf '" + dir + "'").c_str());
}

BENCHMARK(copy_system_calls_per_small_file)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "--copy") == 0)
        return copy_files(argv[2], atoi(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
