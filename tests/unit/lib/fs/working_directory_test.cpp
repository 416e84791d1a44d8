/*
 * Checks two ways of naming the working directory, working_directory_name and the walk that can
 * run with or without its shortcut, against getcwd or against a name built by the test. Each case
 * enters a directory first, then asks for the name with a caller's buffer, with no buffer, or with
 * a size too small. Failures are read from a null result and errno. Comparing the lowest free
 * descriptor before and after a call shows whether it left a directory open.
 */
#include "fs/working_directory.h"

#include "file_tree.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Each test runs in a scratch directory and returns to where it started.
struct WorkingDirectoryTest : ScratchDirectoryTest {
    void SetUp() override
    {
        ScratchDirectoryTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so its failure has
        // to be asked for before the scratch directory is entered.
        ASSERT_FALSE(HasFatalFailure());
        enter_root();
    }

    // Makes a chain of `levels` directories of `width`-byte names below the
    // working directory, with directory-relative calls so no name passed to
    // the kernel is long, enters it, and returns its absolute name.
    std::string enter_deep_directory(int levels, size_t width)
    {
        std::string expected = root;
        std::string component(width, 'n');
        int fd = open(".", O_RDONLY | O_DIRECTORY);
        for (int level = 0; level < levels && fd >= 0; level++) {
            // The first letter changes with the level, from 'a' at 0 to 'z' at 25 and 'a' again at
            // 26, so that neighbouring levels have different names and a swapped or repeated
            // component shows up.
            component[0] = static_cast<char>('a' + level % 26);
            EXPECT_EQ(mkdirat(fd, component.c_str(), 0755), 0);
            int below = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
            close(fd);
            // Only one level is held open at a time. If openat fails, fd becomes negative, the
            // loop ends and the check below reports it.
            fd = below;
            expected += "/" + component;
        }
        EXPECT_GE(fd, 0);
        EXPECT_EQ(fchdir(fd), 0);
        close(fd);
        return expected;
    }
};

// Takes ownership of a name allocated by the call under test. Null turns into "(null)", so a
// failed call shows as a mismatch instead of building a string from a null pointer.
std::string taken(char *name)
{
    std::string copy = name ? name : "(null)";
    free(name);
    return copy;
}

TEST_F(WorkingDirectoryTest, OrdinaryDirectoryGivesWhatGetcwdGives)
{
    char *platform = getcwd(nullptr, 0);
    ASSERT_NE(platform, nullptr);
    std::string expected = taken(platform);
    EXPECT_EQ(taken(working_directory_name(nullptr, 0)), expected);
    char buffer[4096];
    EXPECT_EQ(working_directory_name(buffer, sizeof buffer), buffer);
    EXPECT_EQ(std::string(buffer), expected);
    for (bool shortcut : {false, true}) {
        EXPECT_EQ(taken(working_directory_by_walk(nullptr, 0, shortcut)), expected) << shortcut;
        EXPECT_EQ(working_directory_by_walk(buffer, sizeof buffer, shortcut), buffer);
        EXPECT_EQ(std::string(buffer), expected) << shortcut;
    }
}

TEST_F(WorkingDirectoryTest, RootIsASlash)
{
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(taken(working_directory_name(nullptr, 0)), "/");
    for (bool shortcut : {false, true}) {
        EXPECT_EQ(taken(working_directory_by_walk(nullptr, 0, shortcut)), "/");
        char buffer[2];
        EXPECT_EQ(working_directory_by_walk(buffer, sizeof buffer, shortcut), buffer);
        EXPECT_STREQ(buffer, "/");
        // "/" needs two bytes with its terminator, so a size of 1 is one short.
        EXPECT_EQ(working_directory_by_walk(buffer, 1, shortcut), nullptr);
        EXPECT_EQ(errno, ERANGE);
    }
}

TEST_F(WorkingDirectoryTest, DirectoryJustBelowTheRoot)
{
    ASSERT_EQ(chdir("/tmp"), 0);
    for (bool shortcut : {false, true})
        EXPECT_EQ(taken(working_directory_by_walk(nullptr, 0, shortcut)), "/tmp") << shortcut;
}

TEST_F(WorkingDirectoryTest, NamesLongerThanAPageAreComplete)
{
    // Thirty components of 200 bytes, each with its slash, add 30 x 201 = 6030 bytes to the root's
    // name, which is past a 4096-byte page.
    std::string expected = enter_deep_directory(30, 200);
    ASSERT_GT(expected.size(), 4096u);
    int free_before = lowest_free_fd();

    EXPECT_EQ(taken(working_directory_name(nullptr, 0)), expected);
    EXPECT_EQ(taken(working_directory_name(nullptr, 10000)), expected);
    std::string buffer(10000, 'x');
    EXPECT_EQ(working_directory_name(buffer.data(), buffer.size()), buffer.data());
    EXPECT_EQ(std::string(buffer.c_str()), expected);

    for (bool shortcut : {false, true}) {
        // Without a buffer the storage starts at a page and grows.
        EXPECT_EQ(taken(working_directory_by_walk(nullptr, 0, shortcut)), expected) << shortcut;
        EXPECT_EQ(taken(working_directory_by_walk(nullptr, 10000, shortcut)), expected);
        buffer.assign(10000, 'x');
        EXPECT_EQ(working_directory_by_walk(buffer.data(), buffer.size(), shortcut), buffer.data());
        EXPECT_EQ(std::string(buffer.c_str()), expected) << shortcut;
        // Exactly enough, then one byte short.
        buffer.assign(expected.size() + 1, 'x');
        EXPECT_EQ(working_directory_by_walk(buffer.data(), buffer.size(), shortcut), buffer.data());
        EXPECT_EQ(std::string(buffer.c_str()), expected) << shortcut;
        // The length without the terminator is one byte short of what the name needs.
        EXPECT_EQ(working_directory_by_walk(buffer.data(), expected.size(), shortcut), nullptr);
        EXPECT_EQ(errno, ERANGE);
        // With no buffer, a size other than zero is a fixed limit: the storage does not grow past
        // it as it does for size 0.
        EXPECT_EQ(working_directory_by_walk(nullptr, expected.size(), shortcut), nullptr);
        EXPECT_EQ(errno, ERANGE);
    }
    EXPECT_EQ(lowest_free_fd(), free_before) << "a directory was left open";
}

TEST_F(WorkingDirectoryTest, StorageGrowsMoreThanOnce)
{
    // Some 20000 bytes from a page-sized start.
    std::string expected = enter_deep_directory(80, 255);
    // Each level adds 255 bytes and a slash, so 80 levels come to 20480 bytes, five pages, before
    // the root's name is counted.
    EXPECT_EQ(taken(working_directory_by_walk(nullptr, 0, false)), expected);
}

TEST_F(WorkingDirectoryTest, StorageRulesFollowBufferAndSize)
{
    char buffer[8];
    errno = 0;
    EXPECT_EQ(working_directory_by_walk(buffer, 0, false), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(working_directory_name(buffer, 0), nullptr);
    EXPECT_EQ(errno, EINVAL);
    // The scratch directory's name is longer than 8 bytes.
    EXPECT_EQ(working_directory_name(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(working_directory_by_walk(buffer, sizeof buffer, false), nullptr);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(working_directory_by_walk(buffer, sizeof buffer, true), nullptr);
    EXPECT_EQ(errno, ERANGE);
}

TEST_F(WorkingDirectoryTest, RemovedDirectoryFailsWithENOENT)
{
    ASSERT_EQ(mkdir("gone", 0755), 0);
    ASSERT_EQ(chdir("gone"), 0);
    // The directory is removed by its absolute name while it is still the working directory, which
    // leaves the process in a directory that has no name.
    ASSERT_EQ(rmdir((root + "/gone").c_str()), 0);
    int free_before = lowest_free_fd();
    errno = 0;
    EXPECT_EQ(working_directory_name(nullptr, 0), nullptr);
    EXPECT_EQ(errno, ENOENT);
    char buffer[4096];
    EXPECT_EQ(working_directory_name(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(working_directory_by_walk(nullptr, 0, false), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(lowest_free_fd(), free_before);
}

TEST_F(WorkingDirectoryTest, UnreadableAncestorStopsTheWalk)
{
    ASSERT_EQ(mkdir("locked", 0755), 0);
    ASSERT_EQ(mkdir("locked/inner", 0755), 0);
    // The unprivileged user must be able to pass through the scratch directory, or the walk could
    // fail there and not at "locked".
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    // Search permission without read permission lets chdir pass through "locked", but its entries
    // cannot be listed to find the name of "inner".
    ASSERT_EQ(chmod("locked", 0111), 0);
    ASSERT_EQ(chdir("locked/inner"), 0);
    // Root reads any directory: check as an ordinary user.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0) {
            struct passwd *nobody = getpwnam("nobody");
            // The group is changed first, because after setuid the process no longer has the right
            // to change it.
            if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                _exit(10);
        }
        int free_before = lowest_free_fd();
        errno = 0;
        char *name = working_directory_by_walk(nullptr, 0, false);
        if (name || errno != EACCES)
            _exit(1);
        if (lowest_free_fd() != free_before)
            _exit(2);
        // _exit skips the exit handlers and output buffers copied from the parent, which must run
        // and be flushed only there.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10)
        GTEST_SKIP() << "cannot become the unprivileged user nobody";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
