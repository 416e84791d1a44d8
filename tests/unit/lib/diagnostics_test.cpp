/*
 * Checks how the program's display name is derived from argv[0] and how report_error prints,
 * counts and exits. The name, the message count and the prefix hook are process-wide, so tests
 * compare differences or put values back.
 */
#include "core/diagnostics.h"

#include <gtest/gtest.h>

#include <string.h>

namespace
{

struct name_case {
    const char *argv0;
    const char *expected;
};

// In "dir/.libs/lt-install" the directory part ends in "/.libs/", so it is dropped and then "lt-"
// as well, giving "install". A bare "lt-test" keeps its prefix because no such directory precedes
// it.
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
    // Other tests may already have reported messages, so the increase is checked and not the
    // total.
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
    // Without this reset, later messages in the process would carry the hook's prefix.
    error_print_progname = nullptr;
    EXPECT_EQ(printed, "[hook] x\n");
}

TEST(ReportError, NonZeroStatusEnds)
{
    EXPECT_EXIT(report_error(7, 0, "%s", "bye"), testing::ExitedWithCode(7),
                "diagnostics_test: bye\n");
}

} // namespace
