#include "core/diagnostics.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace
{

struct name_case {
    const char *argv0;
    const char *expected;
};

const name_case name_cases[] = {
    {"/usr/bin/install", "/usr/bin/install"},
    {"dir/.libs/lt-install", "install"},
    {"dir/.libs/install", "install"},
    {"/.libs/lt-test", "test"},
    {".libs/lt-test", ".libs/lt-test"}, // no slash before .libs
    {"x/.libs/", ""},
    {"test", "test"},
    {"lt-test", "lt-test"},
};

TEST(RecordDisplayName, FollowsArgvZero)
{
    for (const name_case &row : name_cases) {
        record_display_name(row.argv0);
        EXPECT_STREQ(display_name, row.expected) << row.argv0;
    }
    record_display_name(nullptr);
    EXPECT_STREQ(display_name, "");
}

TEST(ReportError, CountsEveryMessage)
{
    unsigned before = error_message_count;
    testing::internal::CaptureStderr();
    report_error(0, 0, "%s", "one");
    report_error(0, 2, "%s %d", "two", 2);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error_message_count, before + 2);
    EXPECT_EQ(printed,
              "diagnostics_test: one\ndiagnostics_test: two 2: " + std::string(strerror(2)) + "\n");
}

void print_custom_prefix(void)
{
    fputs("[hook] ", stderr);
}

TEST(ReportError, HookReplacesTheNamePrefix)
{
    error_print_progname = print_custom_prefix;
    testing::internal::CaptureStderr();
    report_error(0, 0, "%s", "x");
    std::string printed = testing::internal::GetCapturedStderr();
    error_print_progname = nullptr;
    EXPECT_EQ(printed, "[hook] x\n");
}

TEST(ReportError, NonZeroStatusEnds)
{
    EXPECT_EXIT(report_error(7, 0, "%s", "bye"), testing::ExitedWithCode(7),
                "diagnostics_test: bye\n");
}

void say_at_exit(void)
{
    fputs("exit-time routine\n", stderr);
}

// Reports a fatal "bye" with error number 2 under `status` as failure_status.
void report_fatal_under(int status)
{
    failure_status = status;
    atexit(say_at_exit);
    report_fatal(2, "%s", "bye");
}

TEST(ReportFatal, EndsWithTheFailureStatusThroughTheExitTimeRoutines)
{
    const std::string expected =
        "diagnostics_test: bye: " + std::string(strerror(2)) + "\nexit-time routine\n";
    for (int status : {1, 2}) {
        SCOPED_TRACE(status);
        EXPECT_EXIT(report_fatal_under(status), testing::ExitedWithCode(status),
                    "^" + expected + "$");
    }
}

TEST(ReportFatal, AbortsWhenTheFailureStatusIsZero)
{
    EXPECT_EXIT(report_fatal_under(0), testing::KilledBySignal(SIGABRT),
                "^diagnostics_test: bye: ");
}

// The line report_error prints for `message` with error number 2.
std::string line_for(const std::string &message)
{
    return "diagnostics_test: " + message + ": " + strerror(2) + "\n";
}

TEST(ReportError, LinesOfAnyLengthComeOutWhole)
{
    // Lines of 1023, 1024 and 1025 bytes, then one far past any fixed buffer.
    size_t frame = line_for("").size();
    for (size_t line_length : {size_t{1023}, size_t{1024}, size_t{1025}, size_t{1} << 20}) {
        std::string message(line_length - frame, 'm');
        testing::internal::CaptureStderr();
        report_error(0, 2, "%s", message.c_str());
        std::string printed = testing::internal::GetCapturedStderr();
        // A mismatch shows the lengths, not a megabyte of text.
        EXPECT_TRUE(printed == line_for(message))
            << "a line of " << line_length << " bytes came out as " << printed.size();
    }
}

bool sanitized_build(void)
{
    const char *sanitized = getenv("SANITIZED");
    return sanitized && strcmp(sanitized, "1") == 0;
}

// Pages of address space the process has mapped now.
long mapped_pages(void)
{
    FILE *statm = fopen("/proc/self/statm", "r");
    long pages = -1;
    if (statm) {
        if (fscanf(statm, "%ld", &pages) != 1)
            pages = -1;
        fclose(statm);
    }
    return pages;
}

// In a child: report_error of `message` to a scratch file with the address
// space limited so that no block for the whole line can be had. Exits 0
// when the file holds the whole line, 2 when the limit left room for it.
[[noreturn]] void report_without_memory(const std::string &message)
{
    std::string want = line_for(message);
    char *read_back = static_cast<char *>(malloc(want.size() + 1));
    FILE *caught = tmpfile();
    long pages = mapped_pages();
    if (!read_back || !caught || pages < 0 || dup2(fileno(caught), STDERR_FILENO) < 0)
        _exit(3);
    rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(getpagesize()) + (4 << 20);
    struct rlimit limit = {room, room};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        _exit(3);
    void *whole_line = malloc(want.size());
    if (whole_line)
        _exit(2);
    report_error(0, 2, "%s", message.c_str());
    ssize_t got = pread(fileno(caught), read_back, want.size() + 1, 0);
    bool whole = got == static_cast<ssize_t>(want.size()) &&
                 memcmp(read_back, want.data(), want.size()) == 0;
    _exit(whole ? 0 : 1);
}

TEST(ReportError, ALineNoBlockCanBeHadForStillComesOutWhole)
{
    if (sanitized_build())
        GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
    std::string message(size_t{16} << 20, 'm');
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        report_without_memory(message);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // User-mode emulation keeps the address space to itself and lets the
    // limit pass without effect.
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP()
            << "the address-space limit takes no effect here, as under user-mode emulation";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
