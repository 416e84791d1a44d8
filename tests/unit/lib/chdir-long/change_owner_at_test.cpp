/*
 * Checks which object change_owner_at reaches and that it leaves the working directory and the
 * descriptor table as they were. The fixture builds a file, a directory and a link to each, then
 * steps into "dir", so the names resolve only through dir_fd. The global proc_self_fd_support
 * selects the path under test: 0 lets the function probe the process file system itself, while -1
 * forces the fallback that works from inside the directory. Because the value outlives a test,
 * TearDown puts it back to 0. Cases that drop privileges or hide /proc run in a child process,
 * since neither could be undone in the test itself.
 */
#include "chdir-long/change_owner_at.h"

#include "chdir-long/cwd_memo.h"
#include "directory_test_support.h"
#include "fs/proc_self_fd.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const int no_follow = AT_SYMLINK_NOFOLLOW;

// Which object an owner change should reach.
enum target { the_link, the_file, the_directory, nothing };

struct owner_case {
    bool at_working_directory; // the handle is AT_FDCWD, else the scratch directory
    const char *name;          // "ABS/" stands for the scratch directory
    int flags;
    target changed;
    int error; // when nothing changes
};

// The flag matters only when the name ends in a link without a slash: "link" reaches the_link with
// no_follow and the_file with 0. An empty name is ENOENT under both flags, because AT_EMPTY_PATH
// is not given.
const owner_case owner_cases[] = {
    {false, "link", no_follow, the_link, 0},
    {false, "link", 0, the_file, 0},
    {false, "file", no_follow, the_file, 0},
    {false, "link-to-dir/", no_follow, the_directory, 0}, // a slash follows the link
    {true, "link", no_follow, the_link, 0},
    {false, "ABS/link", no_follow, the_link, 0},
    {false, "dir/", 0, the_directory, 0},
    {false, "", no_follow, nothing, ENOENT},
    {false, "", 0, nothing, ENOENT},
    {false, "missing", no_follow, nothing, ENOENT},
    {false, "file/", 0, nothing, ENOTDIR},
    {false, "file/", no_follow, nothing, ENOTDIR},
};

struct ChangeOwnerAtTest : EnteredScratchDirectoryTest {
    int dir_fd = -1;

    void SetUp() override
    {
        EnteredScratchDirectoryTest::SetUp();
        ASSERT_EQ(mkdir("dir", 0755), 0);
        ASSERT_TRUE(make_file("file", "", 0644));
        ASSERT_EQ(symlink("file", "link"), 0);
        ASSERT_EQ(symlink("dir", "link-to-dir"), 0);
        // This has to come before the chdir below, since "." must still mean the scratch
        // directory.
        dir_fd = open(".", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dir_fd, 0);
        // Work from elsewhere, so only the handle leads to the files.
        ASSERT_EQ(chdir("dir"), 0);
    }

    void TearDown() override
    {
        close(dir_fd);
        // The next test in this process must start with an unasked probe, whatever this one set or
        // found.
        proc_self_fd_support = 0;
        EnteredScratchDirectoryTest::TearDown();
    }

    // Looks the name up from dir_fd, so the result does not depend on the working directory. By
    // default it reads the owner of a link itself, and (uid_t)-2 stands for a failed lookup.
    uid_t owner_of(const char *name, bool follow = false)
    {
        struct stat st;
        int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
        return fstatat(dir_fd, name, &st, flags) == 0 ? st.st_uid : (uid_t)-2;
    }

    // Runs the table, changing owners to the unprivileged user.
    void expect_owner_changes()
    {
        uid_t user = directory_test::nobody().uid;
        // Opened in "dir", where SetUp left the process. It is both the way back after the
        // AT_FDCWD rows and the reference for the working directory check.
        int initial = open(".", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(initial, 0);
        for (const owner_case &row : owner_cases) {
            // Each row starts with everything owned by root, so a change made by an earlier row
            // cannot count for this one. The link needs no_follow here, or the file would be reset
            // in its place.
            ASSERT_EQ(fchownat(dir_fd, "file", 0, 0, 0), 0);
            ASSERT_EQ(fchownat(dir_fd, "dir", 0, 0, 0), 0);
            ASSERT_EQ(fchownat(dir_fd, "link", 0, 0, no_follow), 0);
            std::string name = row.name;
            // Taking the rest from index 3 keeps the slash: "ABS/link" becomes root followed by
            // "/link".
            if (name.compare(0, 4, "ABS/") == 0)
                name = root + name.substr(3);
            int handle = row.at_working_directory ? AT_FDCWD : dir_fd;
            // With AT_FDCWD the name is resolved from the working directory, so these rows need to
            // stand in the scratch directory for the call.
            if (row.at_working_directory) {
                ASSERT_EQ(fchdir(dir_fd), 0);
            }
            int before = lowest_free_fd();
            errno = 0;
            int result = change_owner_at(handle, name.c_str(), user, (gid_t)-1, row.flags);
            // Saved at once, because building the label and the checks below may overwrite errno.
            int error = errno;
            std::string label = name + " flags " + std::to_string(row.flags);
            EXPECT_EQ(lowest_free_fd(), before) << label;
            // The test moved for this row and so moves back itself. For the other rows the
            // function must have returned on its own.
            if (row.at_working_directory) {
                ASSERT_EQ(fchdir(initial), 0);
            }
            EXPECT_TRUE(directory_test::working_directory_is(initial)) << label;
            EXPECT_EQ(result, row.changed == nothing ? -1 : 0) << label;
            if (row.changed == nothing) {
                EXPECT_EQ(error, row.error) << label << ": " << strerror(error);
            }
            // Each line compares two truths, so an object that should stay untouched is checked
            // too. For "link" with flags 0, the file must belong to the user while the link and
            // the directory must not.
            EXPECT_EQ(owner_of("link") == user, row.changed == the_link) << label;
            EXPECT_EQ(owner_of("file") == user, row.changed == the_file) << label;
            EXPECT_EQ(owner_of("dir") == user, row.changed == the_directory) << label;
        }
        close(initial);
    }
};

TEST_F(ChangeOwnerAtTest, ChangesTheOwnerThroughTheProcessFileSystem)
{
    if (!directory_test::running_as_root())
        GTEST_SKIP() << "changing an owner to another user needs root";
    expect_owner_changes();
    // A value still at 0 means the probe never ran, so the rows passed without the path this test
    // is named for.
    if (proc_self_fd_support == 0)
        GTEST_SKIP() << "no no-follow change asked the process file system";
}

TEST_F(ChangeOwnerAtTest, ChangesTheOwnerFromInsideWhenTheProcessFileSystemIsUnusable)
{
    if (!directory_test::running_as_root())
        GTEST_SKIP() << "changing an owner to another user needs root";
    // Set before the first row, so that no probe takes place and every no-follow change that needs
    // help uses the fallback.
    proc_self_fd_support = -1;
    expect_owner_changes();
}

// The same fallback, reached honestly: in a mount namespace whose /proc is an
// empty file system, the probe itself finds nothing.
TEST_F(ChangeOwnerAtTest, WorksWithoutAMountedProcessFileSystem)
{
    if (!directory_test::running_as_root())
        GTEST_SKIP() << "a private mount namespace needs root";
    uid_t user = directory_test::nobody().uid;
    int handle = dir_fd;
    int status = directory_test::run_in_child([&] {
        // The new namespace is made private before /proc is covered. With shared propagation the
        // empty tmpfs could also appear in the parent's namespace.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            return (int)directory_test::setup_failed;
        proc_self_fd_support = 0;
        int initial = open(".", O_RDONLY | O_DIRECTORY);
        if (change_owner_at(handle, "link", user, (gid_t)-1, no_follow) != 0)
            return 1;
        // Proves that the probe ran and failed, rather than that it was never needed.
        if (proc_self_fd_support != -1)
            return 2;
        if (!directory_test::working_directory_is(initial))
            return 3;
        return 0;
    });
    if (directory_test::exit_code(status) == directory_test::setup_failed)
        GTEST_SKIP() << "cannot hide /proc in a mount namespace here";
    EXPECT_EQ(directory_test::exit_code(status), 0);
    // Read by the parent through dir_fd. The file must still be root's, which shows that the link
    // was not followed.
    EXPECT_EQ(owner_of("link"), user);
    EXPECT_EQ(owner_of("file"), 0u);
}

// Without root: what fails fails the same way on both paths.
TEST_F(ChangeOwnerAtTest, RefusedChangesFailOnBothPaths)
{
    // Giving an object to root is refused to an unprivileged caller even if the caller owns it, so
    // EPERM is expected whoever owns the link.
    uid_t other = 0;
    if (directory_test::running_as_root()) {
        ASSERT_EQ(directory_test::hand_to_unprivileged(root), 0);
        ASSERT_EQ(directory_test::hand_to_unprivileged(path("dir")), 0);
    }
    int handle = dir_fd;
    for (int support : {0, -1}) {
        int status = directory_test::run_in_child([&] {
            if (!directory_test::become_unprivileged())
                return (int)directory_test::setup_failed;
            proc_self_fd_support = support;
            int initial = open(".", O_RDONLY | O_DIRECTORY);
            if (change_owner_at(handle, "link", other, (gid_t)-1, no_follow) != -1 ||
                errno != EPERM)
                return 1;
            if (!directory_test::working_directory_is(initial))
                return 2;
            // Asking for no change at all is allowed to anyone.
            if (change_owner_at(handle, "link", (uid_t)-1, (gid_t)-1, no_follow) != 0)
                return 3;
            return 0;
        });
        EXPECT_EQ(directory_test::exit_code(status), 0) << "probe state " << support;
    }
}

TEST_F(ChangeOwnerAtTest, AClosedHandleIsABadDescriptor)
{
    for (int support : {0, -1}) {
        proc_self_fd_support = support;
        // The lowest free number is by definition not open, which makes it a handle that is
        // certain to be bad. Finding it free again afterwards shows that nothing was left open.
        int closed = lowest_free_fd();
        errno = 0;
        EXPECT_EQ(change_owner_at(closed, "file", (uid_t)-1, (gid_t)-1, no_follow), -1);
        EXPECT_EQ(errno, EBADF) << "probe state " << support;
        EXPECT_EQ(lowest_free_fd(), closed);
    }
}

// In a directory that is gone and cannot be opened, the fallback has no way
// back and must not start.
TEST_F(ChangeOwnerAtTest, UnrecordableWorkingDirectoryEndsTheProcess)
{
    // Made inside "dir", the working directory since SetUp, hence path("dir/gone") below. The
    // unprivileged user needs "gone" to change its mode and "dir" to remove it.
    ASSERT_EQ(mkdir("gone", 0700), 0);
    ASSERT_EQ(directory_test::hand_to_unprivileged(root), 0);
    ASSERT_EQ(directory_test::hand_to_unprivileged(path("dir")), 0);
    ASSERT_EQ(directory_test::hand_to_unprivileged(path("dir/gone")), 0);
    int handle = dir_fd;
    // Mode 0311 takes away read permission, so "." cannot be opened, and the removal leaves no
    // name to record. Privileges are dropped first because root would open it regardless of the
    // mode. The final _exit(0) is reached only if the function returns, which fails the test.
    EXPECT_EXIT(
        {
            if (!directory_test::become_unprivileged() || chdir("gone") != 0 ||
                chmod(".", 0311) != 0 || rmdir("../gone") != 0)
                _exit(directory_test::setup_failed);
            proc_self_fd_support = -1;
            change_owner_at(handle, "file", (uid_t)-1, (gid_t)-1, no_follow);
            _exit(0);
        },
        testing::ExitedWithCode(1),
        "^change_owner_at_test: unable to record current working directory: ");
}

} // namespace
