// Which directories another user can change, on status records and on a
// scratch tree walked the way a lookup of a destination's name walks it.
#include "install/changeable_directories.h"

#include "access_acl.h"
#include "directory_test_support.h"
#include "file_tree.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace
{

// A user that is neither this process's effective one nor root.
uid_t other_user()
{
    uid_t self = geteuid();
    uid_t nobody = directory_test::nobody().uid;
    // Falls back to the next user id when `nobody` is this process's own user or has id 0: run as
    // 65534 with `nobody` at 65534, this gives 65535.
    return nobody != self && nobody != 0 ? nobody : self + 1;
}

// Builds the record in memory, so a row can have root or another user as owner without needing
// root to make such a directory. The fields not set here are zero.
struct stat directory_status(uid_t owner, mode_t mode)
{
    struct stat status = {};
    status.st_mode = S_IFDIR | mode;
    status.st_uid = owner;
    // The group is the same in each row, so a differing answer comes from the owner, the mode or
    // the access list.
    status.st_gid = 7;
    return status;
}

// `has_acl` is passed beside the status because a stat record does not say whether a directory has
// an access list.
struct status_case {
    const char *what;
    struct stat status;
    bool has_acl;
    bool changeable;
};

// The rows start from a closed 0755 directory and mostly change one thing. Another user's
// directory counts even at 0500, since an owner can chmod it at will. A sticky 01777 directory
// counts here too: the sticky bit earns its exception only in the walk over a whole name, tested
// further down.
TEST(ChangeableByOthers, CountsAnotherOwnerAWriteBitForOthersAndAnAccessList)
{
    const uid_t self = geteuid();
    const status_case cases[] = {
        {.what = "a directory of mine that only I may write",
         .status = directory_status(self, 0755),
         .has_acl = false,
         .changeable = false},
        {.what = "a directory of root's that only root may write",
         .status = directory_status(0, 0755),
         .has_acl = false,
         .changeable = false},
        {.what = "a set-group-id directory of mine",
         .status = directory_status(self, 02755),
         .has_acl = false,
         .changeable = false},
        {.what = "another user's directory, even one closed to everyone",
         .status = directory_status(other_user(), 0500),
         .has_acl = false,
         .changeable = true},
        {.what = "a directory of mine that its group may write",
         .status = directory_status(self, 0775),
         .has_acl = false,
         .changeable = true},
        {.what = "a directory of root's that its group may write",
         .status = directory_status(0, 0770),
         .has_acl = false,
         .changeable = true},
        {.what = "a directory of mine that anyone may write",
         .status = directory_status(self, 0757),
         .has_acl = false,
         .changeable = true},
        {.what = "a sticky directory that anyone may write",
         .status = directory_status(0, 01777),
         .has_acl = false,
         .changeable = true},
        {.what = "a directory of mine with an access list",
         .status = directory_status(self, 0755),
         .has_acl = true,
         .changeable = true},
    };
    for (const status_case &row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(changeable_by_others(row.status, row.has_acl), row.changeable);
    }
}

// Gives the directory `name` an access list that lets `reader` read and
// search it and nobody but its owner write: its mode's write bits stay
// clear, so only the list itself tells. 0, or -1 with errno.
int give_reading_acl(const char *name, uid_t reader)
{
    // The digits are permission bits: 7 is rwx and 5 is r-x, so no entry but the owner's has the
    // write bit 2. ADirectoryWithAnAccessListIsChangeable checks that the mode still reads 0755
    // afterwards.
    return set_access_acl(name, reader, {.owner = 7, .named_user = 5, .group = 5, .others = 5});
}

// A scratch tree, entered: directories of the runner's with every kind of
// mode, a link and a file on the way, and (as root) directories of another
// user's.
struct NamePassesChangeableDirectory : EnteredScratchDirectoryTest {
    void SetUp() override
    {
        EnteredScratchDirectoryTest::SetUp();
        // An ASSERT that fails in the base SetUp only returns from that function. Without this
        // check the directories below would be made in whatever directory the process was left in.
        ASSERT_FALSE(HasFatalFailure());
        make_directory("mine", 0755);
        make_directory("mine/sub", 0755);
        make_directory("closed", 0500);
        make_directory("open", 0777);
        // Closed itself but held by an open directory, so a name through it can only be changeable
        // because of its parent. "sticky/mine" is its counterpart under a sticky parent.
        make_directory("open/mine", 0755);
        make_directory("group", 0775);
        make_directory("sticky", 01777);
        make_directory("sticky/mine", 0755);
        make_directory("sticky/closed", 0700);
        ASSERT_EQ(symlink("mine", "link"), 0);
        ASSERT_TRUE(make_file("plain"));
    }

    // Makes `name` with exactly `mode`, whatever the umask.
    void make_directory(const char *name, mode_t mode)
    {
        // mkdir's mode is cut by the umask and chmod's is not: under umask 022, mkdir with 0777
        // would leave 0755 and "open" would not be open.
        ASSERT_EQ(mkdir(name, 0700), 0) << name;
        ASSERT_EQ(chmod(name, mode), 0) << name;
    }

    // Makes `name` a directory of another user's, as root.
    void make_theirs(const char *name, mode_t mode)
    {
        make_directory(name, mode);
        // Only root may give a directory away, so a test must check running_as_root() before it
        // calls this.
        ASSERT_EQ(chown(name, other_user(), 0), 0) << name;
    }
};

// `name` is a borrowed pointer: a row built from a std::string needs that string to live until
// expect_names returns.
struct name_case {
    const char *what;
    const char *name;
    bool changeable;
};

// Checks each row's name against its answer.
void expect_names(const std::vector<name_case> &cases)
{
    for (const name_case &row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(name_passes_changeable_directory(row.name), row.changeable) << row.name;
    }
}

// What is judged are the directories a lookup searches, not what the last component names; no row
// needs "file" to exist. For "mine/sub/file" these are the working directory, "mine" and
// "mine/sub".
TEST_F(NamePassesChangeableDirectory, FindsEveryDirectoryOthersCanChangeOnTheWay)
{
    // A link, a file or a missing directory on the way answers true, even where the link leads to
    // a directory of mine. A sticky directory has two answers. Passing through it to a directory
    // of mine is fine, because the sticky bit keeps others from renaming or removing that entry.
    // Holding the last name is not, because anyone may still create an entry there:
    // "sticky/mine/file" is false and "sticky/file" is true.
    expect_names({
        {.what = "a bare name looks at the working directory alone, even when it names an open "
                 "directory",
         .name = "open",
         .changeable = false},
        {.what = "a name in a directory of mine", .name = "mine/file", .changeable = false},
        {.what = "a name two directories of mine down",
         .name = "mine/sub/file",
         .changeable = false},
        {.what = "a name in a directory of mine I may not write",
         .name = "closed/file",
         .changeable = false},
        {.what = "a name ending in a slash", .name = "mine/file/", .changeable = false},
        {.what = "a name with doubled slashes and dots",
         .name = "./mine//sub/./file",
         .changeable = false},
        {.what = "a name in a directory anyone may write", .name = "open/file", .changeable = true},
        {.what = "a name in a directory of mine reached through one anyone may write",
         .name = "open/mine/file",
         .changeable = true},
        {.what = "a name in a directory its group may write",
         .name = "group/file",
         .changeable = true},
        {.what = "a name through a symbolic link to a directory of mine",
         .name = "link/file",
         .changeable = true},
        {.what = "a name through a symbolic link further on",
         .name = "link/sub/file",
         .changeable = true},
        {.what = "a name through a file", .name = "plain/file", .changeable = true},
        {.what = "a name in a missing directory", .name = "missing/file", .changeable = true},
        {.what = "a name in a missing directory inside one of mine",
         .name = "mine/missing/file",
         .changeable = true},
        {.what = "a sticky directory of mine passed through to a directory of mine",
         .name = "sticky/mine/file",
         .changeable = false},
        {.what = "a sticky directory of mine passed through to a closed one of mine",
         .name = "sticky/closed/file",
         .changeable = false},
        {.what = "a name held by a sticky directory anyone may write",
         .name = "sticky/file",
         .changeable = true},
    });
}

TEST_F(NamePassesChangeableDirectory, ABareNameInAWorkingDirectoryAnyoneMayWriteIsChangeable)
{
    // "open" has mode 0777 and no sticky bit, so the starting point alone decides. "mine/file" now
    // means open/mine/file, whose own directory is closed.
    ASSERT_EQ(chdir("open"), 0);
    EXPECT_TRUE(name_passes_changeable_directory("file"));
    EXPECT_TRUE(name_passes_changeable_directory("mine/file"));
    // Every lookup starts from here, so a name going back up passes here too.
    EXPECT_TRUE(name_passes_changeable_directory("../mine/file"));
}

// The walk starts at / instead of the working directory and passes /tmp, so the rows hold only
// where those two are set up in the usual way.
TEST_F(NamePassesChangeableDirectory, AnAbsoluteNameIsWalkedFromTheRoot)
{
    struct stat top, temporary;
    ASSERT_EQ(lstat("/", &top), 0);
    // lstat does not follow a link, so on a machine where /tmp is a symbolic link the sticky test
    // below sees the link's own mode and the test is skipped.
    ASSERT_EQ(lstat("/tmp", &temporary), 0);
    if (top.st_uid != 0 || (top.st_mode & (S_IWGRP | S_IWOTH)) != 0 || temporary.st_uid != 0 ||
        (temporary.st_mode & S_ISVTX) == 0)
        GTEST_SKIP() << "here / is not root's and closed, or /tmp not root's and sticky";
    // These strings own the characters that the rows point to, so they have to outlive the
    // expect_names call.
    const std::string mine = path("mine/file");
    const std::string open = path("open/file");
    const std::string sticky = path("sticky/file");
    expect_names({
        {.what = "a name in the root directory", .name = "/file", .changeable = false},
        {.what = "a name in a directory of mine under /tmp",
         .name = mine.c_str(),
         .changeable = false},
        {.what = "a name in a directory anyone may write under /tmp",
         .name = open.c_str(),
         .changeable = true},
        {.what = "a name in a sticky directory under /tmp",
         .name = sticky.c_str(),
         .changeable = true},
        {.what = "/tmp itself holding the name", .name = "/tmp/file", .changeable = true},
    });
}

// Another user's directory is changeable whatever its mode says, and a sticky bit does not help
// when that user owns the sticky directory: its owner may rename or remove entries in it that
// belong to others.
TEST_F(NamePassesChangeableDirectory, ADirectoryOfAnotherUsersOnTheWayIsChangeable)
{
    if (!directory_test::running_as_root())
        GTEST_SKIP() << "giving a directory to another user needs root";
    make_theirs("theirs", 0755);
    make_theirs("sticky/theirs", 0755);
    make_theirs("theirs-sticky", 01777);
    // Made by root after its parent was given away, so "mine" belongs to the runner and only the
    // parent can make the answer true.
    make_directory("theirs-sticky/mine", 0755);
    expect_names({
        {.what = "a name in another user's closed directory",
         .name = "theirs/file",
         .changeable = true},
        {.what = "another user's directory in a sticky one of mine",
         .name = "sticky/theirs/file",
         .changeable = true},
        {.what = "a sticky directory of another user's passed through",
         .name = "theirs-sticky/mine/file",
         .changeable = true},
    });
}

// The list grants no write permission, yet its presence alone must make the directory count.
TEST_F(NamePassesChangeableDirectory, ADirectoryWithAnAccessListIsChangeable)
{
    make_directory("listed", 0755);
    make_directory("listed/mine", 0755);
    if (give_reading_acl("listed", directory_test::nobody().uid) != 0) {
        // Only a file system without access lists excuses the test; another error is a failure, so
        // a broken helper cannot pass as a skip.
        if (errno == ENOTSUP)
            GTEST_SKIP() << "the file system under /tmp keeps no access lists";
        FAIL() << "setting the access list: " << strerror(errno);
    }
    struct stat status;
    ASSERT_EQ(lstat("listed", &status), 0);
    // Were a write bit set here, the expectations below would hold because of the mode and say
    // nothing about the list.
    ASSERT_EQ(status.st_mode & 07777, 0755u) << "the list must leave the write bits clear";
    // With a null buffer of size 0, lgetxattr returns the size of the value, so a result above 0
    // proves that the list was stored.
    ASSERT_GT(lgetxattr("listed", "system.posix_acl_access", nullptr, 0), 0);
    EXPECT_TRUE(name_passes_changeable_directory("listed/file"));
    EXPECT_TRUE(name_passes_changeable_directory("listed/mine/file"));
    // The control: "mine" has the same owner and the same 0755 mode as "listed" but was given no
    // list.
    EXPECT_FALSE(name_passes_changeable_directory("mine/file"));
}

} // namespace
