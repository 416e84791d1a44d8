// Shared shapes of the benchmarks that run the built install as a whole
// program: a seeded set of small files, starting a program and timing it up
// to its exit, flat scratch directories, medians, and the per-call counts of
// strace -c.
#pragma once

#include <algorithm>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace install_bench
{

constexpr int file_count = 10000;
constexpr int smallest_file = 100;
constexpr int largest_file = 8000;

inline double now_seconds()
{
    timespec moment;
    clock_gettime(CLOCK_MONOTONIC, &moment);
    return static_cast<double>(moment.tv_sec) + static_cast<double>(moment.tv_nsec) * 1e-9;
}

// The name of file `index` of the set: f00000, f00001, ...
inline std::string file_name(int index)
{
    char name[16];
    snprintf(name, sizeof name, "f%05d", index);
    return name;
}

// The sizes of the file set, the same on every run and machine: a fixed
// linear congruential sequence mapped onto [smallest_file, largest_file].
inline std::vector<int> file_sizes()
{
    std::vector<int> sizes;
    uint64_t state = 20261221;
    for (int i = 0; i < file_count; i++) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        sizes.push_back(smallest_file +
                        static_cast<int>((state >> 33) % (largest_file - smallest_file + 1)));
    }
    return sizes;
}

// The bytes of file `seed` of the set: `size` bytes of a pattern that
// depends on the seed and has no zeros.
inline std::string file_data(int size, int seed)
{
    std::string data(static_cast<size_t>(size), '\0');
    for (int i = 0; i < size; i++)
        data[static_cast<size_t>(i)] = static_cast<char>((i * 31 + seed * 7) % 251 + 1);
    return data;
}

// Writes file_data(size, seed) to the new file `name` with mode 0644.
// False on any failure.
inline bool write_file(const std::string &name, int size, int seed)
{
    std::string data = file_data(size, seed);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool written = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    return close(fd) == 0 && written;
}

// Whether `name` holds exactly file_data(size, seed).
inline bool holds_file_data(const std::string &name, int size, int seed)
{
    std::string expected = file_data(size, seed);
    std::string actual(expected.size() + 1, '\0');
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t got = read(fd, actual.data(), actual.size());
    close(fd);
    return got == static_cast<ssize_t>(expected.size()) &&
           memcmp(actual.data(), expected.data(), expected.size()) == 0;
}

// Reads every byte of `name`, so that it is in the page cache. False when
// it cannot be read.
inline bool read_whole_file(const std::string &name)
{
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    static char block[1 << 16];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0)
        continue;
    return close(fd) == 0 && got == 0;
}

// Makes the file set in the new directory `dir` and reads it once. False
// on any failure.
inline bool make_file_set(const std::string &dir)
{
    if (mkdir(dir.c_str(), 0755) != 0)
        return false;
    std::vector<int> sizes = file_sizes();
    for (int i = 0; i < file_count; i++)
        if (!write_file(dir + "/" + file_name(i), sizes[static_cast<size_t>(i)], i))
            return false;
    for (int i = 0; i < file_count; i++)
        if (!read_whole_file(dir + "/" + file_name(i)))
            return false;
    return true;
}

// A fresh directory under TMPDIR (else /tmp) named after `purpose`, or "".
inline std::string make_scratch(const char *purpose)
{
    const char *parent = getenv("TMPDIR");
    std::string pattern =
        std::string(parent && *parent ? parent : "/tmp") + "/" + purpose + ".XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : "";
}

// Removes the directory `dir` and the files in it (no subdirectories).
// False when something stayed.
inline bool remove_flat_directory(const std::string &dir)
{
    DIR *stream = opendir(dir.c_str());
    if (!stream)
        return false;
    bool removed = true;
    while (dirent *entry = readdir(stream))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            removed = unlinkat(dirfd(stream), entry->d_name, 0) == 0 && removed;
    closedir(stream);
    return rmdir(dir.c_str()) == 0 && removed;
}

// Removes the scratch directory `dir` with its files and flat
// subdirectories.
inline void remove_scratch(const std::string &dir)
{
    DIR *stream = opendir(dir.c_str());
    if (!stream)
        return;
    while (dirent *entry = readdir(stream)) {
        std::string name = dir + "/" + entry->d_name;
        struct stat status;
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0 ||
            lstat(name.c_str(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode))
            remove_flat_directory(name);
        else
            unlink(name.c_str());
    }
    closedir(stream);
    rmdir(dir.c_str());
}

// Whether `program` is found on PATH as an executable file.
inline bool on_path(const char *program)
{
    const char *path = getenv("PATH");
    std::string list = path ? path : "";
    size_t start = 0;
    for (;;) {
        size_t end = list.find(':', start);
        std::string dir = list.substr(start, end == std::string::npos ? end : end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

// How one program is started: its arguments, the directory it starts in
// (empty: this one) and the files it gets as standard input and output
// (-1: this process's own).
struct start_request {
    std::vector<std::string> arguments;
    std::string directory = {};
    int input = -1;
    int output = -1;
};

// Starts the program of `request` (searched on PATH); its id, or -1 after
// a message.
inline pid_t start_program(const start_request &request)
{
    std::vector<char *> argv;
    for (const std::string &argument : request.arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!request.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, request.directory.c_str());
    if (request.input >= 0)
        posix_spawn_file_actions_adddup2(&actions, request.input, 0);
    if (request.output >= 0)
        posix_spawn_file_actions_adddup2(&actions, request.output, 1);
    pid_t child;
    int failure = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) {
        fprintf(stderr, "cannot start %s: %s\n", argv[0], strerror(failure));
        return -1;
    }
    return child;
}

// Waits for `child`, filling *usage (when not null) with its processor
// times; true when it exited with status 0.
inline bool succeeded(pid_t child, struct rusage *usage = nullptr)
{
    int status;
    struct rusage ignored;
    return child > 0 && wait4(child, &status, 0, usage ? usage : &ignored) == child &&
           WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Seconds from the start of the program of `request` to its exit, or -1
// when it could not be started or did not succeed; *usage (when not null)
// gets its processor times.
inline double timed_run(const start_request &request, struct rusage *usage = nullptr)
{
    double start = now_seconds();
    if (!succeeded(start_program(request), usage))
        return -1;
    return now_seconds() - start;
}

// Seconds in a processor time of struct rusage.
inline double seconds_of(const timeval &time)
{
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

// Seconds for `producer | consumer`, from the start of the first to the exit
// of the last, or -1 when either failed.
inline double timed_pipeline(start_request producer, start_request consumer)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    double start = now_seconds();
    producer.output = ends[1];
    consumer.input = ends[0];
    pid_t first = start_program(producer);
    pid_t second = first > 0 ? start_program(consumer) : -1;
    close(ends[0]);
    close(ends[1]);
    bool first_ok = succeeded(first);
    bool second_ok = succeeded(second);
    return first_ok && second_ok ? now_seconds() - start : -1;
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The calls per system call name in the report strace -c wrote to `log`,
// with "total"; empty when there is none. A row is "% time, seconds,
// usecs/call, calls, [errors,] name".
inline std::map<std::string, long> strace_counts(const std::string &log)
{
    std::map<std::string, long> calls;
    FILE *report = fopen(log.c_str(), "r");
    if (!report)
        return calls;
    char line[512];
    while (fgets(line, sizeof line, report)) {
        double share, seconds;
        long per_call, count;
        char last[64], name[64] = "";
        int fields = sscanf(line, "%lf %lf %ld %ld %63s %63s", &share, &seconds, &per_call, &count,
                            last, name);
        if (fields == 5)
            calls[last] = count;
        else if (fields == 6)
            calls[name] = count;
    }
    fclose(report);
    return calls;
}

// Set once the scratch directory of file_set_scratch exists.
inline bool scratch_made = false;

// The benchmark's scratch directory, made on first use, with the file set in
// its subdirectory src; "" when it could not be made.
inline const std::string &file_set_scratch(const char *purpose)
{
    static std::string made = [purpose] {
        std::string dir = make_scratch(purpose);
        scratch_made = !dir.empty();
        if (dir.empty() || !make_file_set(dir + "/src")) {
            if (scratch_made)
                remove_scratch(dir);
            scratch_made = false;
            return std::string();
        }
        return dir;
    }();
    return made;
}

// Runs the benchmarks of the command line, then `clean_up`. The exit status
// of the program.
inline int run_benchmarks(int argc, char **argv, void (*clean_up)(void))
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    clean_up();
    return 0;
}

} // namespace install_bench
