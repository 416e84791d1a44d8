// Finding the installed file again under its name: what counts as the file
// an operand produced, and the handle its attributes are set through.
#include "install/installed_file.h"

#include "file_tree.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using InstalledFile = ScratchDirectoryTest;

// Builds a status in memory without touching a file. Device and group are fixed and the defaults
// are one link and 10 bytes, so a row differs from known only in what it passes.
struct stat regular_status(ino_t inode, uid_t owner, nlink_t links = 1, off_t size = 10)
{
    struct stat status = {};
    status.st_mode = S_IFREG | 0600;
    status.st_dev = 42;
    status.st_ino = inode;
    status.st_uid = owner;
    status.st_gid = 7;
    status.st_nlink = links;
    status.st_size = size;
    return status;
}

struct expected_case {
    const char *name;
    file_origin origin;
    struct stat found;
    bool expected;
};

// The rows fix how strict each origin is. A made file must keep inode, owner, group and a single
// link, but its size may change: 99 bytes against the known 10 still passes. A compared file must
// keep its size too, so 11 against 10 fails. A stripped file may come back under a new inode, 200
// for 100, if it is a regular file of the caller's with one link.
TEST_F(InstalledFile, TakesOnlyTheFileTheOperandProduced)
{
    const uid_t self = geteuid();
    const struct stat known = regular_status(100, self);
    // Keeps the device, inode and owner of known, so only the file type can make the check refuse
    // it.
    struct stat fifo = known;
    fifo.st_mode = S_IFIFO | 0600;
    struct stat other_group = known;
    other_group.st_gid = 8;
    const expected_case cases[] = {
        {"made: the same file", file_made, known, true},
        {"made: the same file, written since", file_made, regular_status(100, self, 1, 99), true},
        {"made: another inode", file_made, regular_status(101, self), false},
        {"made: the inode number come back as another user's file", file_made,
         regular_status(100, self + 1), false},
        {"made: another group", file_made, other_group, false},
        {"made: a FIFO in its place", file_made, fifo, false},
        {"made: the same file with a second name", file_made, regular_status(100, self, 2), false},
        {"compared: the same file", file_compared, known, true},
        {"compared: the same inode, another size", file_compared, regular_status(100, self, 1, 11),
         false},
        {"stripped in place", file_stripped, known, true},
        {"stripped into a new file of install's", file_stripped, regular_status(200, self), true},
        {"stripped: a file with a second name", file_stripped, regular_status(100, self, 2), false},
        {"stripped: another user's file", file_stripped, regular_status(200, self + 1), false},
        {"stripped: a FIFO", file_stripped, fifo, false},
    };
    for (const expected_case &row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(is_expected_file(row.found, {row.origin, known}), row.expected);
    }
}

// Makes `name` under the scratch directory as a fresh regular file and
// returns its status.
struct stat made_file(int dir_fd, const char *name)
{
    // Stays zeroed if the file cannot be made. The checks here are EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    struct stat status = {};
    EXPECT_TRUE(make_file(dir_fd, name, "data", 0600));
    EXPECT_EQ(fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW), 0);
    return status;
}

// What the name holds when the handle is opened.
enum name_holds {
    holds_made_file,
    holds_made_file_linked_elsewhere,
    holds_link,
    holds_fifo,
    holds_other_file,
    holds_nothing
};

struct open_case {
    const char *name;
    name_holds holds;
    int expected_error; // 0: opened
};

// The error tells the cases apart: ELOOP for a link, ENOENT for an empty name, and EEXIST when
// something other than the expected file stands there. An open that waited for a writer would make
// the FIFO row hang rather than fail.
TEST_F(InstalledFile, OpensNoLinkNoFifoAndNoOtherFile)
{
    const open_case cases[] = {
        {"the file made", holds_made_file, 0},
        {"the file made, given a second name since", holds_made_file_linked_elsewhere, EEXIST},
        {"a symbolic link to the file made", holds_link, ELOOP},
        {"a FIFO: no wait for a writer", holds_fifo, EEXIST},
        {"another file", holds_other_file, EEXIST},
        {"nothing", holds_nothing, ENOENT},
    };
    for (const open_case &row : cases) {
        SCOPED_TRACE(row.name);
        // Clears what the previous row left; names that do not exist make unlinkat fail
        // harmlessly. A leftover "elsewhere" or "dest" would make the later link, rename or
        // creation meet an old file.
        unlinkat(root_fd, "dest", 0);
        unlinkat(root_fd, "made", 0);
        unlinkat(root_fd, "elsewhere", 0);
        // The status is recorded before "dest" is set up, with a link count of 1. The linkat below
        // raises the count to 2, which is the only reason that row is refused.
        expected_file expected = {file_made, made_file(root_fd, "made")};
        switch (row.holds) {
        case holds_made_file:
            ASSERT_EQ(renameat(root_fd, "made", root_fd, "dest"), 0);
            break;
        case holds_made_file_linked_elsewhere:
            ASSERT_EQ(renameat(root_fd, "made", root_fd, "dest"), 0);
            ASSERT_EQ(linkat(root_fd, "dest", root_fd, "elsewhere", 0), 0);
            break;
        case holds_link:
            ASSERT_EQ(symlinkat("made", root_fd, "dest"), 0);
            break;
        case holds_fifo:
            ASSERT_EQ(mkfifoat(root_fd, "dest", 0600), 0);
            break;
        case holds_other_file:
            // "made" still exists at this point, so the new file cannot be given its inode number
            // and is certain to differ.
            made_file(root_fd, "dest");
            break;
        case holds_nothing:
            break;
        }
        // Compared again at the end of the row, to show that a refused open leaves no descriptor
        // behind.
        int free_before = lowest_free_fd();
        installed_handle handle = {.fd = -1, .path_only = false, .status = {}};
        errno = 0;
        bool opened = open_installed_file(root_fd, "dest", expected, &handle);
        EXPECT_EQ(opened, row.expected_error == 0);
        if (opened) {
            EXPECT_FALSE(handle.path_only);
            close(handle.fd);
        } else {
            EXPECT_EQ(errno, row.expected_error);
        }
        EXPECT_EQ(lowest_free_fd(), free_before);
    }
}

TEST_F(InstalledFile, SetsTimesOwnerAndModeThroughTheHandle)
{
    expected_file expected = {file_made, made_file(root_fd, "dest")};
    installed_handle handle;
    ASSERT_TRUE(open_installed_file(root_fd, "dest", expected, &handle));
    // Access time first, then modification time. All four numbers differ, so swapped entries or
    // lost nanoseconds would show in the checks below.
    const struct timespec times[2] = {{1000000000, 5}, {1100000000, 6}};
    EXPECT_EQ(set_installed_times(handle, times), 0);
    // An id of -1 leaves the owner as it is, and the group is the process's own, so this step
    // needs no root.
    EXPECT_EQ(set_installed_owner(handle, (uid_t)-1, getegid()), 0);
    // The mode comes after the owner because changing the owner or group can clear the set-user-ID
    // bit, turning 04751 into 0751.
    EXPECT_EQ(set_installed_mode(handle, 04751), 0);
    close(handle.fd);
    struct stat after;
    ASSERT_EQ(fstatat(root_fd, "dest", &after, 0), 0);
    EXPECT_EQ(after.st_mode & 07777, 04751u);
    EXPECT_EQ(after.st_mtim.tv_sec, 1100000000);
    EXPECT_EQ(after.st_mtim.tv_nsec, 6);
    EXPECT_EQ(after.st_atim.tv_sec, 1000000000);
}

// Exit codes of the forked subject.
enum {
    subject_done = 0,
    subject_not_opened = 1,
    subject_not_path_only = 2,
    subject_failed = 3,
    // Kept apart from the other codes, so that a failed change of user is not taken for a failure
    // of the code under test.
    subject_setup_failed = 90
};

// Runs the attribute steps on "dest" through a handle, as a user who cannot
// read the file: as root, in a child that becomes nobody.
int steps_without_read_access(int dir_fd, const expected_file &expected, bool as_nobody)
{
    const struct passwd *nobody = getpwnam("nobody");
    // Empties the stdio buffers, so the child inherits no pending output that could be written
    // twice.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // The group must change first: after setuid the process no longer has the right to change
        // it.
        if (as_nobody && (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0))
            _exit(subject_setup_failed);
        installed_handle handle;
        if (!open_installed_file(dir_fd, "dest", expected, &handle))
            _exit(subject_not_opened);
        if (!handle.path_only)
            _exit(subject_not_path_only);
        const struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
        // Stops at the first step that fails. Both ids are -1, so the owner step changes nothing
        // and an ordinary user may do it.
        bool done = set_installed_times(handle, times) == 0 &&
                    set_installed_owner(handle, (uid_t)-1, (gid_t)-1) == 0 &&
                    set_installed_mode(handle, 0640) == 0;
        close(handle.fd);
        // _exit ends the child without running the exit handlers or flushing the buffers it shares
        // in copy with the test program.
        _exit(done ? subject_done : subject_failed);
    }
    int status = -1;
    // A failed fork or wait, or a child killed by a signal, gives -1, which no exit code can
    // equal.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(InstalledFile, AFileItsOwnerCannotReadIsReachedThroughAPathOnlyHandle)
{
    if (access("/proc/self/fd", F_OK) != 0)
        GTEST_SKIP() << "/proc is not mounted: a path-only handle cannot set times or mode";
    bool as_root = geteuid() == 0;
    const struct passwd *nobody = getpwnam("nobody");
    if (as_root && !nobody)
        GTEST_SKIP() << "no user nobody to drop root's access to every file";
    // As root, the file is given to nobody after this status is taken. file_made would refuse the
    // changed owner; file_stripped accepts a file that belongs to the caller, which is nobody in
    // the child.
    expected_file expected = {file_stripped, made_file(root_fd, "dest")};
    // The owner may write but not read, so an ordinary open for reading fails and the path-only
    // handle is needed.
    ASSERT_EQ(fchmodat(root_fd, "dest", 0200, 0), 0);
    if (as_root) {
        // The child, as nobody, needs search permission on the scratch directory to reach "dest"
        // through root_fd.
        ASSERT_EQ(fchmod(root_fd, 0755), 0);
        ASSERT_EQ(fchownat(root_fd, "dest", nobody->pw_uid, nobody->pw_gid, 0), 0);
    }
    EXPECT_EQ(steps_without_read_access(root_fd, expected, as_root), subject_done);
    struct stat after;
    ASSERT_EQ(fstatat(root_fd, "dest", &after, 0), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_mtim.tv_sec, 1200000000);
}

} // namespace
