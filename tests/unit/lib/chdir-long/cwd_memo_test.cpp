/*
 * Checks that a working directory can be recorded, left and entered again. remember_cwd stores a
 * descriptor when "." can be opened and otherwise the absolute name, return_to_cwd uses whichever
 * was stored, and forget_cwd comes last and releases it. The closing test fixes the exit status
 * and the exact messages of the two functions that end the process.
 */
#include "chdir-long/cwd_memo.h"

#include "directory_test_support.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using directory_test::chdir_level_by_level;

struct CwdMemoTest : EnteredScratchDirectoryTest {
};

TEST_F(CwdMemoTest, ComesBackThroughADescriptor)
{
    // Opened before the free descriptor is noted, so the comparison at the end covers only what
    // the memo held.
    int here = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(here, 0);
    int before = lowest_free_fd();
    cwd_memo memo;
    ASSERT_EQ(remember_cwd(&memo), 0);
    EXPECT_GE(memo.memo_fd, 3);
    EXPECT_EQ(memo.memo_name, nullptr);
    EXPECT_TRUE(fcntl(memo.memo_fd, F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(return_to_cwd(&memo), 0);
    EXPECT_TRUE(directory_test::working_directory_is(here));
    // An arbitrary value that forget_cwd must preserve, so it can be called between a failure and
    // its report.
    errno = EXDEV;
    forget_cwd(&memo);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(lowest_free_fd(), before);
    close(here);
}

// A directory deeper than the kernel's name limit that cannot be opened:
// only its name is recorded, and the way back is a long change of directory.
TEST_F(CwdMemoTest, ComesBackByNameWhenTheDirectoryCannotBeOpened)
{
    ASSERT_EQ(directory_test::hand_to_unprivileged(root), 0);
    std::string scratch = root;
    int status = directory_test::run_in_child([&] {
        if (!directory_test::become_unprivileged())
            return (int)directory_test::setup_failed;
        std::string deep = directory_test::make_nested_directories(25, 200);
        // 25 names of 200 bytes already exceed PATH_MAX. The mode is changed only after entering,
        // and 0311 leaves search but no read permission.
        if (deep.empty() || chdir_level_by_level(deep) != 0 || chmod(".", 0311) != 0)
            return (int)directory_test::setup_failed;
        struct stat here;
        // If "." could still be opened, the memo would hold a descriptor and the path by name
        // would go untested.
        if (stat(".", &here) != 0 || open(".", O_RDONLY) >= 0)
            return (int)directory_test::premise_failed;
        cwd_memo memo;
        if (remember_cwd(&memo) != 0)
            return 1;
        if (memo.memo_fd != -1 || !memo.memo_name || strlen(memo.memo_name) <= PATH_MAX ||
            strncmp(memo.memo_name, scratch.c_str(), scratch.size()) != 0)
            return 2;
        struct stat back;
        if (chdir("/") != 0 || return_to_cwd(&memo) != 0 || stat(".", &back) != 0)
            return 3;
        // Without a descriptor to compare, device and inode together identify the directory.
        if (back.st_dev != here.st_dev || back.st_ino != here.st_ino)
            return 4;
        forget_cwd(&memo);
        return memo.memo_name == nullptr ? 0 : 5;
    });
    EXPECT_EQ(directory_test::exit_code(status), 0);
}

// The error number arrives as an argument, and the anchors at both ends rule out extra output.
TEST(CwdMemoDeath, MessagesOfTheTwoEnds)
{
    EXPECT_EXIT(die_cwd_unrecordable(ENOENT), testing::ExitedWithCode(1),
                std::string("^cwd_memo_test: unable to record current working directory: ") +
                    strerror(ENOENT) + "\n$");
    EXPECT_EXIT(die_cwd_unreturnable(EACCES), testing::ExitedWithCode(1),
                std::string("^cwd_memo_test: failed to return to initial working directory: ") +
                    strerror(EACCES) + "\n$");
}

} // namespace
