/*
 * Checks how a savewd record follows changes of the working directory: it stays unsaved until the
 * first real move, switches between moved and saved as the directory is changed and restored, and
 * ends finished even after a failure. Each test begins a record, changes directory through it,
 * restores and finishes it. The fixture's own descriptor, opened before any record exists, shows
 * where the process really stands.
 */
#include "savewd/savewd.h"

#include "directory_test_support.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Compares device and inode, so different paths to one directory match; a failing call counts as
// no match.
bool same_file(int fd, const char *name)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(name, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

struct SavewdTest : EnteredScratchDirectoryTest {
    void SetUp() override
    {
        EnteredScratchDirectoryTest::SetUp();
        ASSERT_EQ(mkdir("d", 0755), 0);
        ASSERT_EQ(symlink("d", "link-to-d"), 0);
        ASSERT_TRUE(make_file("file", "", 0644));
        root_fd = open(".", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(root_fd, 0);
    }
    void TearDown() override
    {
        close(root_fd);
        EnteredScratchDirectoryTest::TearDown();
    }
    int root_fd = -1;
};

TEST_F(SavewdTest, SavesOnlyJustBeforeTheFirstChange)
{
    savewd wd;
    savewd_begin(&wd);
    open_outcome outcome;
    // With this option an open that works is handed back and the process stays put, so there is
    // nothing to save yet.
    ASSERT_EQ(savewd_chdir(&wd, "d", wd_keep_dir_if_opened, &outcome), 0);
    EXPECT_EQ(wd.phase, wd_unsaved);
    EXPECT_TRUE(same_file(root_fd, "."));
    ASSERT_GE(outcome.fd, 0);
    close(outcome.fd);

    ASSERT_EQ(savewd_chdir(&wd, "d", 0, nullptr), 0);
    EXPECT_EQ(wd.phase, wd_fd_moved);
    // Copied now because the check after savewd_finish still needs the number.
    int saved_fd = wd.val.dir_fd;
    EXPECT_TRUE(same_file(saved_fd, ".."));
    EXPECT_FALSE(savewd_parent_waits(&wd));

    EXPECT_EQ(savewd_restore(&wd, 0), 0);
    EXPECT_EQ(wd.phase, wd_fd_saved);
    EXPECT_TRUE(same_file(root_fd, "."));
    EXPECT_EQ(savewd_restore(&wd, 0), 0);

    savewd_finish(&wd);
    EXPECT_EQ(wd.phase, wd_finished);
    EXPECT_EQ(savewd_failure_code(&wd), 0);
    EXPECT_EQ(fcntl(saved_fd, F_GETFD), -1) << "the saved descriptor is closed";
}

struct open_case {
    const char *name;
    int options;
    int result;
    int error;   // errno of the open
    bool opened; // the outcome holds a descriptor
    bool moved;  // the working directory changed
};

const open_case open_cases[] = {
    {"d", wd_keep_dir_if_opened, 0, 0, true, false},
    {"d", 0, 0, 0, true, true},
    {"link-to-d", wd_keep_dir_if_opened, 0, 0, true, false},
    {"link-to-d", wd_keep_dir_if_opened | wd_open_no_follow, -1, ENOTDIR, false, false},
    {"file", wd_keep_dir_if_opened, -1, ENOTDIR, false, false},
    {"missing", 0, -1, ENOENT, false, false},
};

TEST_F(SavewdTest, OpensTheDirectoryWhenAnOutcomeIsAsked)
{
    for (const open_case &row : open_cases) {
        savewd wd;
        savewd_begin(&wd);
        // No real errno is -7, so a failing row shows that error was truly written.
        open_outcome outcome = {-7, -7};
        errno = 0;
        int result = savewd_chdir(&wd, row.name, row.options, &outcome);
        EXPECT_EQ(result, row.result) << row.name << " " << row.options;
        if (row.result == -1) {
            EXPECT_EQ(errno, row.error) << row.name;
            EXPECT_EQ(outcome.error, row.error) << row.name;
        }
        EXPECT_EQ(outcome.fd >= 0, row.opened) << row.name;
        if (outcome.fd >= 0) {
            // After a move the row's name no longer resolves from here, so the descriptor is
            // compared with the new current directory.
            EXPECT_TRUE(same_file(outcome.fd, row.moved ? "." : row.name)) << row.name;
            close(outcome.fd);
        }
        EXPECT_EQ(!same_file(root_fd, "."), row.moved) << row.name << " " << row.options;
        EXPECT_EQ(savewd_restore(&wd, 0), 0);
        EXPECT_TRUE(same_file(root_fd, "."));
        savewd_finish(&wd);
    }
}

// A directory that can be searched but not read: the open is refused, the
// change of directory by name still works.
TEST_F(SavewdTest, UnreadableDirectoryIsEnteredByName)
{
    ASSERT_EQ(mkdir("search-only", 0111), 0);
    ASSERT_EQ(directory_test::hand_to_unprivileged(root), 0);
    ASSERT_EQ(directory_test::hand_to_unprivileged(path("search-only")), 0);
    // Privileges are dropped in a child to keep the test process as it was. The exit codes 1 to 4
    // tell the parent which step failed.
    int status = directory_test::run_in_child([] {
        if (!directory_test::become_unprivileged())
            return (int)directory_test::setup_failed;
        savewd wd;
        savewd_begin(&wd);
        open_outcome outcome;
        if (savewd_chdir(&wd, "search-only", wd_keep_dir_if_opened, &outcome) != 0)
            return 1;
        if (outcome.fd != -1 || outcome.error != EACCES)
            return 2;
        // Moved despite the keep option: no descriptor could be opened, so the directory was
        // entered by name.
        if (wd.phase != wd_fd_moved)
            return 3;
        if (savewd_restore(&wd, 0) != 0 || access("search-only", F_OK) != 0)
            return 4;
        savewd_finish(&wd);
        return 0;
    });
    EXPECT_EQ(directory_test::exit_code(status), 0);
}

TEST_F(SavewdTest, LostInitialDirectoryFailsTheRecord)
{
    savewd wd;
    savewd_begin(&wd);
    ASSERT_EQ(savewd_chdir(&wd, "d", 0, nullptr), 0);
    // The saved descriptor no longer names a directory.
    int not_a_directory = open("/dev/null", O_RDONLY);
    ASSERT_GE(not_a_directory, 0);
    // Puts /dev/null behind the same descriptor number, so the record looks unchanged but going
    // back through it fails with ENOTDIR.
    ASSERT_EQ(dup2(not_a_directory, wd.val.dir_fd), wd.val.dir_fd);
    close(not_a_directory);

    errno = 0;
    EXPECT_EQ(savewd_restore(&wd, 0), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(wd.phase, wd_failed);
    EXPECT_EQ(savewd_failure_code(&wd), ENOTDIR);
    // Cleared so that the second ENOTDIR must come from the failed record setting errno again.
    errno = 0;
    EXPECT_EQ(savewd_restore(&wd, 0), -1);
    EXPECT_EQ(errno, ENOTDIR);
    savewd_finish(&wd);
    EXPECT_EQ(wd.phase, wd_finished);
    // The code outlives finishing, so a caller can still ask for it afterwards.
    EXPECT_EQ(savewd_failure_code(&wd), ENOTDIR);
}

} // namespace
