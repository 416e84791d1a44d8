/*
 * Checks wrappers around open and openat that ask for directories only, set close-on-exec even
 * where the kernel rejects the flag, and keep new descriptors clear of 0, 1 and 2. What was
 * learned about the kernel's support is kept in process-wide variables, so tests that look at them
 * depend on what ran before. Tests that need the standard descriptors closed run in a forked child
 * and report the number of the failed check. Several tests compare the lowest free descriptor
 * before and after a failure to find one left open.
 */
#include "fs/opening.h"

#include "file_tree.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// A scratch directory with a directory, a file and links to both.
struct OpeningTest : ScratchDirectoryTest {
    void SetUp() override
    {
        ScratchDirectoryTest::SetUp();
        // A fatal failure in the base setup ends only that function, so it is looked for before
        // going on.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(mkdirat(root_fd, "dir", 0755), 0);
        ASSERT_TRUE(make_file(root_fd, "file"));
        ASSERT_EQ(symlinkat("dir", root_fd, "link-to-dir"), 0);
        ASSERT_EQ(symlinkat("file", root_fd, "link-to-file"), 0);
    }
};

// A descriptor that cannot be queried counts as not having the flag.
bool has_close_on_exec(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC);
}

struct directory_case {
    const char *name;
    int extra_flags;
    int expected_errno; // 0: opens
};

const directory_case directory_cases[] = {
    {"dir", 0, 0},
    {"file", 0, ENOTDIR},
    {"link-to-dir", 0, 0},
    {"link-to-dir", O_NOFOLLOW, ENOTDIR}, // the link itself is no directory
    {"link-to-file", 0, ENOTDIR},
    {"missing", 0, ENOENT},
    {"file/", 0, ENOTDIR},
};

TEST_F(OpeningTest, DirectoryRequestsOpenOnlyDirectories)
{
    for (const directory_case &row : directory_cases) {
        // An open that was refused afterwards but not closed would take this number, and the
        // lowest free one would then be higher.
        int free_before = lowest_free_fd();
        errno = 0;
        int fd = open_compat(path(row.name).c_str(), O_RDONLY | O_DIRECTORY | row.extra_flags);
        int at_fd = openat_compat(root_fd, row.name, O_RDONLY | O_DIRECTORY | row.extra_flags);
        if (row.expected_errno == 0) {
            EXPECT_GE(fd, 0) << row.name;
            EXPECT_GE(at_fd, 0) << row.name;
            close(fd);
            close(at_fd);
        } else {
            EXPECT_EQ(fd, -1) << row.name;
            EXPECT_EQ(at_fd, -1) << row.name;
            // This is the errno of openat_compat, the later of the two calls.
            EXPECT_EQ(errno, row.expected_errno) << row.name;
            EXPECT_EQ(lowest_free_fd(), free_before) << row.name << ": something was left open";
        }
    }
}

TEST_F(OpeningTest, DirectoryRequestLooksBeforeOpening)
{
    // A FIFO would block an open for reading; the lookup refuses it first.
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
    EXPECT_EQ(open_compat(path("fifo").c_str(), O_RDONLY | O_DIRECTORY), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(openat_compat(root_fd, "fifo", O_RDONLY | O_DIRECTORY), -1);
    EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(OpeningTest, PlainRequestsBehaveLikeOpen)
{
    int fd = openat_compat(root_fd, "new", O_WRONLY | O_CREAT | O_EXCL, 0640);
    ASSERT_GE(fd, 0);
    struct stat status;
    ASSERT_EQ(fstat(fd, &status), 0);
    EXPECT_EQ(
        status.st_mode & 07777, 0640u & ~[] {
            // The mask can be read only by setting a new one, so it is set to 0 and put back at
            // once. With a mask of 077 the expected mode is 0600.
            mode_t mask = umask(0);
            umask(mask);
            return mask;
        }());
    close(fd);
    // The name exists since the first call, so O_EXCL now has to refuse it.
    EXPECT_EQ(openat_compat(root_fd, "new", O_WRONLY | O_CREAT | O_EXCL, 0640), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(open_compat(path("missing").c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(OpeningTest, CloseOnExecIsLearnedAndSet)
{
    int fd = open_compat(path("file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(has_close_on_exec(fd));
    // The variable is 1 once the flag is known to work, -1 when it is known to be rejected, and 0
    // before the first try.
    EXPECT_EQ(open_cloexec_support, 1);
    close(fd);
    fd = open_compat(path("file").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(has_close_on_exec(fd));
    close(fd);
}

TEST_F(OpeningTest, KernelWithoutCloseOnExecStillGetsTheFlag)
{
    // As if an earlier call had learned that the kernel rejects the flag.
    int saved_open = open_cloexec_support, saved_openat = openat_cloexec_support;
    open_cloexec_support = openat_cloexec_support = -1;
    int fd = open_compat(path("file").c_str(), O_RDONLY | O_CLOEXEC);
    int at_fd = openat_compat(root_fd, "dir", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Put back before the assertions, since one that fails leaves the test and later tests in this
    // process would see the -1.
    open_cloexec_support = saved_open;
    openat_cloexec_support = saved_openat;
    ASSERT_GE(fd, 0);
    ASSERT_GE(at_fd, 0);
    EXPECT_TRUE(has_close_on_exec(fd));
    EXPECT_TRUE(has_close_on_exec(at_fd));
    close(fd);
    close(at_fd);
}

TEST_F(OpeningTest, EachCallLearnsItsOwnProbe)
{
    // The variable belongs to the whole process, so this goes on only if no earlier test has used
    // openat with the flag, as when it is run by itself.
    if (openat_cloexec_support != 0)
        GTEST_SKIP() << "openat probe already learned in this process";
    int fd = open_compat(path("file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    close(fd);
    // What open has learned must not be taken as an answer for openat.
    EXPECT_EQ(openat_cloexec_support, 0);
    fd = openat_compat(root_fd, "file", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(openat_cloexec_support, 1);
}

TEST(SetCloseOnExec, TurnsTheFlagOnAndOff)
{
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(set_close_on_exec(fd, true), 0);
    EXPECT_TRUE(has_close_on_exec(fd));
    EXPECT_EQ(set_close_on_exec(fd, true), 0);
    EXPECT_TRUE(has_close_on_exec(fd));
    EXPECT_EQ(set_close_on_exec(fd, false), 0);
    EXPECT_FALSE(has_close_on_exec(fd));
    close(fd);
    EXPECT_EQ(set_close_on_exec(fd, true), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(MoveFdAboveStdio, LeavesOtherValuesAlone)
{
    // An error of -1 passes through, so the result of a failed open can be handed on unchecked.
    // Values from 3 up need no move.
    EXPECT_EQ(move_fd_above_stdio(-1), -1);
    EXPECT_EQ(move_fd_above_stdio(7), 7);
    EXPECT_EQ(move_fd_above_stdio(12345), 12345);
}

// Runs `body` in a child with descriptors 0, 1 and 2 closed; the child's
// exit status is 0 when every check in `body` held, else the failed check's
// number.
template <typename Body> int in_child_without_stdio(Body body)
{
    pid_t child = fork();
    if (child == 0) {
        close(0);
        close(1);
        close(2);
        // _exit ends the child without running the exit handlers it inherited from the test
        // program.
        _exit(body());
    }
    int status = 0;
    // A child that was killed gives -1, which no exit status can equal.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Testing for EBADF keeps a closed descriptor apart from other failures of fcntl.
bool is_closed(int fd)
{
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

TEST_F(OpeningTest, NeverHandsOutStandardDescriptors)
{
    std::string file = path("file");
    int result = in_child_without_stdio([&] {
        int fd = open_above_stdio(file.c_str(), O_RDONLY);
        if (fd < 3)
            return 1;
        // Getting above 2 may take low descriptors on the way; these must have been closed again.
        if (!is_closed(0) || !is_closed(1) || !is_closed(2))
            return 2;
        int at_fd = openat_above_stdio(root_fd, "dir", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (at_fd < 3 || !has_close_on_exec(at_fd))
            return 3;
        if (!is_closed(0) || !is_closed(1) || !is_closed(2))
            return 4;
        // A plain open in the same state would have taken descriptor 0.
        int plain = open(file.c_str(), O_RDONLY);
        // open gives the lowest free number, so a 0 here also proves that the child started in the
        // intended state.
        if (plain != 0)
            return 5;
        int moved = move_fd_above_stdio(plain);
        // Moving must also close the old number, not just make a copy.
        if (moved < 3 || !is_closed(0))
            return 6;
        return 0;
    });
    EXPECT_EQ(result, 0);
}

TEST_F(OpeningTest, MovingKeepsCloseOnExecAsRequested)
{
    int result = in_child_without_stdio([&] {
        int with_flag = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int without_flag = open("/dev/null", O_RDONLY);
        // Lowest numbers first: the two opens must get 0 and 1, or the moves below would test
        // nothing.
        if (with_flag != 0 || without_flag != 1)
            return 1;
        int moved_with = move_fd_above_stdio(with_flag);
        int moved_without = move_fd_above_stdio(without_flag);
        if (moved_with < 3 || moved_without < 3)
            return 2;
        // A plain duplicate starts without close-on-exec, so the move has to carry the flag over.
        // The second descriptor shows that it is not simply set on both.
        if (!has_close_on_exec(moved_with) || has_close_on_exec(moved_without))
            return 3;
        return 0;
    });
    EXPECT_EQ(result, 0);
}

TEST_F(OpeningTest, FailedOpenAboveStdioKeepsItsError)
{
    // The steps after a failed open must not replace its errno.
    EXPECT_EQ(open_above_stdio(path("missing").c_str(), O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(openat_above_stdio(root_fd, "file", O_RDONLY | O_DIRECTORY), -1);
    EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(OpeningTest, DirectoryStreamOwnsItsDescriptor)
{
    int fd = -1;
    DIR *stream = open_directory_at(root_fd, "dir", 0, &fd);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(fd, dirfd(stream));
    EXPECT_GE(fd, 3);
    EXPECT_TRUE(has_close_on_exec(fd));
    // The call passed 0 as extra flags, so close-on-exec and non-blocking mode come from
    // open_directory_at itself.
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(closedir(stream), 0);
    // closedir also closes the descriptor handed out, so a caller must not close it separately.
    EXPECT_TRUE(is_closed(fd));
}

TEST_F(OpeningTest, DirectoryStreamFailuresLeaveNothingOpen)
{
    struct failure_case {
        const char *name;
        int extra_flags;
        int expected_errno;
    };
    const failure_case cases[] = {
        {"file", 0, ENOTDIR},
        {"missing", 0, ENOENT},
        {"link-to-dir", O_NOFOLLOW, ENOTDIR},
    };
    for (const failure_case &row : cases) {
        int free_before = lowest_free_fd();
        // An unlikely value, to show that the out pointer is written only on success.
        int fd = -7;
        EXPECT_EQ(open_directory_at(root_fd, row.name, row.extra_flags, &fd), nullptr);
        EXPECT_EQ(errno, row.expected_errno) << row.name;
        EXPECT_EQ(fd, -7) << row.name;
        EXPECT_EQ(lowest_free_fd(), free_before) << row.name;
    }
    int fd = -1;
    // The link refused above with O_NOFOLLOW opens when the flag is not given.
    DIR *stream = open_directory_at(AT_FDCWD, path("link-to-dir").c_str(), 0, &fd);
    ASSERT_NE(stream, nullptr);
    closedir(stream);
}

} // namespace
