/*
 * Checks change_mode_no_follow on directories, files and symbolic links by its result, its errno
 * and which file really got the new mode. The table is run by a plain function that returns a
 * number instead of asserting, so the same rows serve both in the test process and in a child that
 * can answer only through its exit status. The second test makes that child hide the process file
 * system before it runs the rows.
 */
#include "fs/change_mode_no_follow.h"

#include "directory_test_support.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

struct mode_case {
    const char *name;
    int error;           // 0: changed
    const char *changed; // what has the new mode afterwards
};

const mode_case mode_cases[] = {
    {"dir", 0, "dir"},
    {"file", 0, "file"},
    {"dir/", 0, "dir"},
    {"link-to-dir/", 0, "dir"}, // the slash asks for the directory
    {"link", EOPNOTSUPP, nullptr},
    {"link-to-dir", EOPNOTSUPP, nullptr},
    {"file/", ENOTDIR, nullptr},
    {"missing", ENOENT, nullptr},
};

struct ChangeModeNoFollowTest : EnteredScratchDirectoryTest {
    void SetUp() override
    {
        EnteredScratchDirectoryTest::SetUp();
        ASSERT_EQ(mkdir("dir", 0700), 0);
        ASSERT_TRUE(make_file("file", "", 0600));
        ASSERT_EQ(symlink("file", "link"), 0);
        ASSERT_EQ(symlink("dir", "link-to-dir"), 0);
    }
};

// Follows links, and gives 0 when the name cannot be looked up, which never equals the 0751 looked
// for.
mode_t mode_of(const char *name)
{
    struct stat st;
    return stat(name, &st) == 0 ? st.st_mode & 07777 : 0;
}

// The table's verdicts; 0 when all rows hold, else the first failing row + 1.
int check_mode_cases()
{
    int row_number = 0;
    for (const mode_case &row : mode_cases) {
        row_number++;
        // Both modes go back to values other than 0751, so a change made by an earlier row cannot
        // pass for this row's. The 100 lies outside the row numbers 1 to 8.
        if (chmod("dir", 0700) != 0 || chmod("file", 0600) != 0)
            return 100;
        errno = 0;
        int result = change_mode_no_follow(row.name, 0751);
        // errno counts only in rows that expect a failure, since a successful call need not leave
        // it at 0.
        if (result != (row.error ? -1 : 0) || (row.error && errno != row.error)) {
            fprintf(stderr, "%s: %d %s\n", row.name, result, strerror(errno));
            return row_number;
        }
        // Refused rows are checked too: for "link" both wanted values are false, so the file
        // behind the link must still have 0600.
        bool dir_changed = mode_of("dir") == 0751, file_changed = mode_of("file") == 0751;
        bool want_dir = row.changed && strcmp(row.changed, "dir") == 0;
        bool want_file = row.changed && strcmp(row.changed, "file") == 0;
        if (dir_changed != want_dir || file_changed != want_file) {
            fprintf(stderr, "%s: changed the wrong file\n", row.name);
            return row_number;
        }
    }
    return 0;
}

TEST_F(ChangeModeNoFollowTest, ChangesEverythingButSymbolicLinks)
{
    EXPECT_EQ(check_mode_cases(), 0);
}

// Without the process file system, the same answers come from names.
TEST_F(ChangeModeNoFollowTest, WorksWithoutAMountedProcessFileSystem)
{
    int status = directory_test::run_in_child([] {
        if (!directory_test::hide_process_file_system())
            return (int)directory_test::setup_failed;
        // If /proc were still visible, the rows could pass without testing anything new.
        if (access("/proc/self/fd", F_OK) == 0)
            return (int)directory_test::premise_failed;
        return check_mode_cases();
    });
    // Only a failed setup skips the test; any other nonzero status fails the check below.
    if (directory_test::exit_code(status) == directory_test::setup_failed)
        GTEST_SKIP() << "no private mount namespace allowed here";
    EXPECT_EQ(directory_test::exit_code(status), 0);
}

} // namespace
