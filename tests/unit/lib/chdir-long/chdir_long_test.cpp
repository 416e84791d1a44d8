/*
 * Exercises chdir_long and open_directory_long on names that a single system call would reject for
 * their length. The fixture builds a deep tree, walks to its end one level at a time and keeps a
 * descriptor there, which gives the tests a reference that does not rely on the code under test.
 * Relative names count from the scratch directory, so tests return to scratch_fd before a new
 * attempt. Both functions take a writable buffer, so the tests pass a copy and compare it with the
 * original afterwards.
 */
#include "chdir-long/chdir_long.h"

#include "directory_test_support.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

using directory_test::chdir_level_by_level;
using directory_test::working_directory_is;

// A tree whose relative name is well beyond the kernel's limit.
struct ChdirLongTest : EnteredScratchDirectoryTest {
    // Relative to the scratch directory. 45 names of 200 bytes make 9000 bytes before any slash is
    // counted, above 2 * PATH_MAX = 8192, so one cut in the middle would not be enough.
    std::string deep;
    int scratch_fd = -1;
    int deepest_fd = -1;

    void SetUp() override
    {
        EnteredScratchDirectoryTest::SetUp();
        deep = directory_test::make_nested_directories(45, 200);
        ASSERT_FALSE(deep.empty());
        ASSERT_GT(deep.size(), 2 * PATH_MAX);
        scratch_fd = open(".", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(scratch_fd, 0);
        // Reached the same way chdir_long must not need: level by level.
        ASSERT_EQ(chdir_level_by_level(deep), 0);
        deepest_fd = open(".", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(deepest_fd, 0);
        // The tests expect to start in the scratch directory, from which deep is resolved.
        ASSERT_EQ(fchdir(scratch_fd), 0);
    }

    void TearDown() override
    {
        close(deepest_fd);
        close(scratch_fd);
        EnteredScratchDirectoryTest::TearDown();
    }
};

TEST_F(ChdirLongTest, EntersNamesLongerThanTheLimit)
{
    // 30 names of 150 bytes and 29 separators of three slashes give 4587 bytes, just above
    // PATH_MAX at 4096.
    std::string doubled = directory_test::make_nested_directories(30, 150, "///");
    ASSERT_FALSE(doubled.empty());
    ASSERT_EQ(fchdir(scratch_fd), 0);
    const std::vector<std::string> names = {
        deep,
        deep + "/",
        root + "/" + deep,
        "/" + root + "/" + deep, // two slashes: a network-root form
        "///" + root.substr(1) + "/" + deep,
        "./" + deep,
    };
    for (const std::string &name : names) {
        ASSERT_EQ(fchdir(scratch_fd), 0);
        // The name is handed over as writable memory, so a fresh copy keeps the row intact for the
        // comparison below.
        std::string text = name;
        int before = lowest_free_fd();
        EXPECT_EQ(chdir_long(text.data()), 0) << name.substr(0, 40) << " " << strerror(errno);
        EXPECT_TRUE(working_directory_is(deepest_fd)) << name.substr(0, 40);
        EXPECT_EQ(text, name) << "the name is given back unchanged";
        EXPECT_EQ(lowest_free_fd(), before) << "no descriptor is left open";
    }

    ASSERT_EQ(fchdir(scratch_fd), 0);
    ASSERT_EQ(chdir_level_by_level(doubled), 0);
    int doubled_fd = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(doubled_fd, 0);
    ASSERT_EQ(fchdir(scratch_fd), 0);
    std::string text = doubled;
    // A shorter name would be taken by a plain chdir and prove nothing about how slashes are
    // split.
    ASSERT_GT(text.size(), (size_t)PATH_MAX);
    EXPECT_EQ(chdir_long(text.data()), 0) << "runs of slashes separate like one";
    EXPECT_TRUE(working_directory_is(doubled_fd));
    close(doubled_fd);
}

// Like chdir, the walk needs only search permission on the way.
TEST_F(ChdirLongTest, EntersDirectoriesThatCannotBeRead)
{
    // Cutting at a slash keeps whole components, and a cut near 3000 leaves a name short enough
    // for one chmod call.
    std::string middle = deep.substr(0, deep.find('/', 3000));
    ASSERT_EQ(chmod(middle.c_str(), 0111), 0);
    // The last directory is made unreadable as well, so neither a step on the way nor the end can
    // be opened for reading.
    ASSERT_EQ(fchmod(deepest_fd, 0111), 0);
    ASSERT_EQ(directory_test::hand_to_unprivileged(root), 0);
    std::string name = deep;
    int expected = deepest_fd;
    // Root ignores these modes, so the walk has to be made by a child that has given up its
    // privileges.
    int status = directory_test::run_in_child([&] {
        if (!directory_test::become_unprivileged())
            return (int)directory_test::setup_failed;
        if (chdir_long(name.data()) != 0)
            return 1;
        return working_directory_is(expected) ? 0 : 2;
    });
    EXPECT_EQ(directory_test::exit_code(status), 0);
}

TEST_F(ChdirLongTest, ShortNamesAreAPlainChdir)
{
    // The first 200 bytes are exactly the first directory name, without a slash.
    std::string text = deep.substr(0, 200);
    EXPECT_EQ(chdir_long(text.data()), 0);
    struct stat st;
    // This resolves only if the process now stands directly below the scratch directory.
    EXPECT_EQ(stat(("../" + text).c_str(), &st), 0);
}

struct failure_case {
    const char *what;
    std::string name;
    int error;
};

TEST_F(ChdirLongTest, FailuresLeaveTheWorkingDirectory)
{
    // Index 3000 falls inside a 200-byte name, which grows to 201 bytes. That is still a valid
    // length, so the error is ENOENT and not ENAMETOOLONG.
    std::string missing_inside = deep.substr(0, 3000) + "x" + deep.substr(3000);
    // Several rows fail only after part of the name could have been walked; deep + "/missing"
    // fails at the very last step. They show that a late failure also ends where the call began.
    const std::vector<failure_case> cases = {
        {"one component beyond the limit", deep + "/" + std::string(PATH_MAX + 10, 'z'),
         ENAMETOOLONG},
        {"a first component beyond the limit", std::string(PATH_MAX + 10, 'z') + "/" + deep,
         ENAMETOOLONG},
        {"a component beyond a name's limit", std::string(300, 'z'), ENAMETOOLONG},
        {"a missing directory in a long name", missing_inside, ENOENT},
        {"a missing end of a long name", deep + "/missing", ENOENT},
        {"a network root without a name after it", "//" + std::string(PATH_MAX + 10, 'z'),
         ENAMETOOLONG},
        {"a missing short name", "missing", ENOENT},
    };
    for (const failure_case &row : cases) {
        ASSERT_EQ(fchdir(scratch_fd), 0);
        std::string text = row.name;
        int before = lowest_free_fd();
        errno = 0;
        EXPECT_EQ(chdir_long(text.data()), -1) << row.what;
        EXPECT_EQ(errno, row.error) << row.what << ": " << strerror(errno);
        EXPECT_TRUE(working_directory_is(scratch_fd)) << row.what;
        EXPECT_EQ(text, row.name) << row.what;
        EXPECT_EQ(lowest_free_fd(), before) << row.what;
    }
}

TEST_F(ChdirLongTest, FileInsideALongNameIsNoDirectory)
{
    std::string file = deep.substr(0, deep.find('/', 2500));
    if (!make_file(file + "/plain"))
        GTEST_SKIP() << "cannot make a file at that depth";
    // Puts a regular file where the walk expects a directory. The rest of deep follows it, which
    // keeps the whole name beyond the limit.
    std::string text = file + "/plain/" + deep.substr(file.size() + 1);
    errno = 0;
    EXPECT_EQ(chdir_long(text.data()), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_TRUE(working_directory_is(scratch_fd));
}

// The same names opened as directory handles: the working directory stays.
TEST_F(ChdirLongTest, OpensNamesOfAnyLengthAsHandles)
{
    const std::vector<std::string> names = {deep, deep + "/", root + "/" + deep,
                                            deep.substr(0, 200)};
    for (const std::string &name : names) {
        SCOPED_TRACE(name.substr(0, 40));
        std::string text = name;
        int before = lowest_free_fd();
        int fd = open_directory_long(text.data());
        // A handle below 3 would take the place of a standard stream.
        ASSERT_GE(fd, 3) << strerror(errno);
        EXPECT_EQ(text, name) << "the name is given back unchanged";
        EXPECT_TRUE(working_directory_is(scratch_fd));
        EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
        // An O_PATH handle needs no read permission on the directory it names.
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_PATH, O_PATH);
        // The 200-byte name ends at the first level, so only the longer ones are compared with the
        // deepest directory.
        if (name.size() > 200) {
            struct stat handle_status, deepest_status;
            ASSERT_EQ(fstat(fd, &handle_status), 0);
            ASSERT_EQ(fstat(deepest_fd, &deepest_status), 0);
            EXPECT_EQ(handle_status.st_ino, deepest_status.st_ino);
        }
        close(fd);
        EXPECT_EQ(lowest_free_fd(), before) << "only the handle was left open";
    }
    for (const std::string &name : {deep + "/missing", std::string(300, 'z')}) {
        std::string text = name;
        int before = lowest_free_fd();
        errno = 0;
        EXPECT_EQ(open_directory_long(text.data()), -1);
        // The name of exactly 300 bytes is the single overlong component. The longer one is deep
        // with a missing end.
        EXPECT_EQ(errno, name.size() > 300 ? ENOENT : ENAMETOOLONG) << strerror(errno);
        EXPECT_EQ(lowest_free_fd(), before);
    }
}

} // namespace
