/*
 * Pins down what a freshly initialised option record holds and which records the validity check
 * lets through. Tests fill a record with init_copy_options first and then change some fields, so
 * the rest keeps its defaults. A failed check aborts the process, so the check runs in a child
 * process and is judged by its exit status or signal and by its standard error. A table of broken
 * records drives the failing half, and each report is compared after its source line number is
 * masked.
 */
#include "copy/copy_options.h"
#include "hash-table/file_identity.h"

#include <gmock/gmock-matchers.h>
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

TEST(CopyOptions, TheBackupSuffixStartsAsTheEnvironmentSetsIt)
{
    ASSERT_EQ(setenv("SIMPLE_BACKUP_SUFFIX", ".old", 1), 0);
    cp_options options;
    init_copy_options(&options);
    // Compares addresses, not text: the record points at the environment's own string rather than
    // at a copy of it.
    EXPECT_EQ(options.backup_suffix, getenv("SIMPLE_BACKUP_SUFFIX"));
    // A suffix with a slash in it is refused, and the default "~" takes its place.
    ASSERT_EQ(setenv("SIMPLE_BACKUP_SUFFIX", "a/b", 1), 0);
    init_copy_options(&options);
    EXPECT_STREQ(options.backup_suffix, "~");
    unsetenv("SIMPLE_BACKUP_SUFFIX");
}

TEST(CopyOptions, CreatedFilesTableStartsEmptyAndRemembersByNameAndInode)
{
    cp_options options;
    init_copy_options(&options);
    start_created_files(&options);
    ASSERT_NE(options.created_files, nullptr);
    EXPECT_EQ(options.created_files->entry_count, 0u);
    EXPECT_GE(options.created_files->bucket_count, 61u);
    EXPECT_EQ(options.created_files->hash, file_identity_hash);
    EXPECT_EQ(options.created_files->equal, file_identity_same);
    EXPECT_EQ(options.created_files->release, file_identity_release);

    struct stat status = {};
    status.st_ino = 42;
    status.st_dev = 7;
    remember_file_identity(options.created_files, "a", &status);
    EXPECT_TRUE(file_identity_known(options.created_files, "a", &status));
    // Another spelling of the same path matches, so names are not compared byte for byte. Name and
    // inode must both agree: "b" with the same status is unknown, and so is "a" once the inode is
    // 43.
    EXPECT_TRUE(file_identity_known(options.created_files, "./a", &status));
    EXPECT_FALSE(file_identity_known(options.created_files, "b", &status));
    status.st_ino = 43;
    EXPECT_FALSE(file_identity_known(options.created_files, "a", &status));
    entry_table_free(options.created_files);
}

// Every record the command line can make passes the check: it returns,
// saying nothing, where a broken one ends the process.
TEST(CopyOptionsDeathTest, EveryRecordOfInstallPassesTheCheck)
{
    auto check_every_record = [] {
        for (int backup = no_backups; backup <= numbered_backups; backup++)
            for (int flags = 0; flags < 8; flags++) {
                cp_options options;
                init_copy_options(&options);
                options.backup_type = static_cast<backup_kind>(backup);
                // Each of the three low bits switches one option: 5, binary 101, sets
                // keep_source_times and report_copy_method and leaves report_actions off.
                options.keep_source_times = flags & 1;
                options.report_actions = flags & 2;
                options.report_copy_method = flags & 4;
                valid_options(&options);
            }
        exit(0);
    };
    // EXPECT_EXIT needs a statement that ends the process, hence the exit(0) after the loops. A
    // check that aborts on the way gives a signal instead of status 0.
    EXPECT_EXIT(check_every_record(), testing::ExitedWithCode(0), "^$");
}

struct broken_record_case {
    const char *what;
    void (*breaks)(cp_options *);
    // Compared as text with what the assertion prints, so spaces and parentheses count.
    const char *expression;
};

// One unsigned comparison covers both ends of the backup type: -1 converts to 4294967295, which is
// above numbered_backups just as 4 is.
const broken_record_case broken_records[] = {
    {"backup type beyond numbered", [](cp_options *o) { o->backup_type = backup_kind(4); },
     "((unsigned int) (co->backup_type) <= numbered_backups)"},
    {"negative backup type", [](cp_options *o) { o->backup_type = backup_kind(-1); },
     "((unsigned int) (co->backup_type) <= numbered_backups)"},
    {"sparse mode 0", [](cp_options *o) { o->sparse_mode = sparse_type(0); },
     "((co->sparse_mode) == SPARSE_NEVER || (co->sparse_mode) == SPARSE_AUTO || "
     "(co->sparse_mode) == SPARSE_ALWAYS)"},
    {"sparse mode 4", [](cp_options *o) { o->sparse_mode = sparse_type(4); },
     "((co->sparse_mode) == SPARSE_NEVER || (co->sparse_mode) == SPARSE_AUTO || "
     "(co->sparse_mode) == SPARSE_ALWAYS)"},
    {"reflink mode 3", [](cp_options *o) { o->reflink_mode = reflink_type(3); },
     "((co->reflink_mode) == REFLINK_NEVER || (co->reflink_mode) == REFLINK_AUTO || "
     "(co->reflink_mode) == REFLINK_ALWAYS)"},
    {"hard and symbolic links",
     [](cp_options *o) {
         o->hard_link = true;
         o->symbolic_link = true;
     },
     "!(co->hard_link && co->symbolic_link)"},
    {"clone always without automatic holes",
     [](cp_options *o) {
         // Both values are valid on their own; only the pair is refused.
         o->reflink_mode = REFLINK_ALWAYS;
         o->sparse_mode = SPARSE_NEVER;
     },
     "! (co->reflink_mode == REFLINK_ALWAYS && co->sparse_mode != SPARSE_AUTO)"},
    // The first violated check is the one reported.
    {"every check broken",
     [](cp_options *o) {
         o->backup_type = backup_kind(9);
         o->sparse_mode = sparse_type(9);
         o->reflink_mode = reflink_type(9);
         o->hard_link = o->symbolic_link = true;
     },
     "((unsigned int) (co->backup_type) <= numbered_backups)"},
};

// The assertion report with its line number taken out, so that the rest can
// be compared byte for byte. A user-mode emulator adds a line of its own
// when the process aborts; that line is dropped.
std::string without_line_number(const std::string &report)
{
    std::string text = report;
    const std::string emulator = "qemu: uncaught target signal";
    size_t added = text.find(emulator);
    // The phrase counts only at the start of a line, so the same words inside the report itself
    // stay. The erased part includes the newline, which leaves the report's own ending intact.
    if (added != std::string::npos && (added == 0 || text[added - 1] == '\n'))
        text.erase(added, text.find('\n', added) + 1 - added);
    const std::string source = ": src/copy:";
    size_t at = text.find(source);
    if (at == std::string::npos)
        return text;
    size_t digits = at + source.size();
    size_t end = text.find_first_not_of("0123456789", digits);
    // Without digits, or with nothing after them, the text goes back unmasked and so fails the
    // comparison with the expected report.
    if (end == digits || end == std::string::npos)
        return text;
    // "x: src/copy:57: void f" becomes "x: src/copy:N: void f".
    return text.substr(0, digits) + "N" + text.substr(end);
}

TEST(CopyOptionsDeathTest, BrokenRecordEndsWithTheAssertionReport)
{
    for (const broken_record_case &row : broken_records) {
        SCOPED_TRACE(row.what);
        cp_options options;
        init_copy_options(&options);
        row.breaks(&options);
        std::string expected = std::string(program_invocation_short_name) +
                               ": src/copy:N: void valid_options(const struct cp_options *): "
                               "Assertion `" +
                               row.expression + "' failed.\n";
        // SIGABRT is how a failed assertion ends the child. The predicate gets all of the child's
        // standard error, so extra output fails the test as well.
        EXPECT_EXIT(valid_options(&options), testing::KilledBySignal(SIGABRT),
                    testing::Truly([&](const std::string &report) {
                        return without_line_number(report) == expected;
                    }));
    }
}

} // namespace
