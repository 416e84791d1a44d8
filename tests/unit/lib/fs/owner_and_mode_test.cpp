/*
 * Checks changes of mode and owner in which a trailing slash demands a directory, and the
 * difference between changing a link and changing what it points to. Tables give a name, the
 * expected errno and the one file that may change; files are put back to a known state before each
 * row and then compared, so that a change to the wrong one shows as well. Refusals are tested
 * without privilege, while real changes of owner are skipped unless the tests run as root.
 */
#include "fs/owner_and_mode.h"

#include "file_tree.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// A scratch directory with a directory, a file and links to both, entered
// so that the names under test stay short.
struct OwnerAndModeTest : ScratchDirectoryTest {
    void SetUp() override
    {
        ScratchDirectoryTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // From here on the tests use bare names, which are looked up from the current directory.
        enter_root();
        ASSERT_EQ(mkdir("dir", 0755), 0);
        ASSERT_TRUE(make_file("file"));
        // Set outright, because the umask may have removed bits when the two were created.
        ASSERT_EQ(chmod("file", 0644), 0);
        ASSERT_EQ(chmod("dir", 0755), 0);
        ASSERT_EQ(symlink("dir", "link-to-dir"), 0);
        ASSERT_EQ(symlink("file", "link-to-file"), 0);
    }
};

// Looks at a link itself and not at its target. If the lookup fails, the test is marked as failed
// and the caller gets a zeroed status.
struct stat status_of(const char *name)
{
    struct stat status = {};
    EXPECT_EQ(lstat(name, &status), 0) << name;
    return status;
}

// Does not follow links, so the tests ask it only about "file" and "dir".
mode_t mode_of(const char *name)
{
    return status_of(name).st_mode & 07777;
}

struct chmod_case {
    const char *name;
    int expected_errno;  // 0: succeeds
    const char *changed; // what must have mode 0700 afterwards
};

const chmod_case chmod_cases[] = {
    {"file", 0, "file"},
    {"dir/", 0, "dir"},
    {"link-to-dir/", 0, "dir"},
    {"file/", ENOTDIR, nullptr},
    {"link-to-file/", ENOTDIR, nullptr},
    {"missing/", ENOENT, nullptr},
    {"link-to-file", 0, "file"},
};

TEST_F(OwnerAndModeTest, ChmodStrictWantsADirectoryAfterASlash)
{
    for (const chmod_case &row : chmod_cases) {
        // Without this reset, the 0700 left by an earlier row would hide a call that changed
        // nothing.
        ASSERT_EQ(chmod("file", 0644), 0);
        ASSERT_EQ(chmod("dir", 0755), 0);
        errno = 0;
        int result = chmod_strict(row.name, 0700);
        if (row.expected_errno) {
            EXPECT_EQ(result, -1) << row.name;
            EXPECT_EQ(errno, row.expected_errno) << row.name;
        } else {
            EXPECT_EQ(result, 0) << row.name;
        }
        // Both files are checked in each row: a refused "file/" must leave 0644 here and 0755
        // below, and "link-to-file" must change the file but not the directory.
        EXPECT_EQ(mode_of("file"), row.changed && !strcmp(row.changed, "file") ? 0700u : 0644u)
            << row.name;
        EXPECT_EQ(mode_of("dir"), row.changed && !strcmp(row.changed, "dir") ? 0700u : 0755u)
            << row.name;
    }
}

TEST_F(OwnerAndModeTest, FchmodatCompatIsRelativeToTheHandle)
{
    int dir_fd = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir_fd, 0);
    // With flags 0 the link is followed, so the mode is read back from "file".
    EXPECT_EQ(fchmodat_compat(dir_fd, "link-to-file", 0600, 0), 0);
    EXPECT_EQ(mode_of("file"), 0600u);
    EXPECT_EQ(fchmodat_compat(dir_fd, "missing", 0600, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    close(dir_fd);
}

// What the owner changes must refuse, whoever runs them: ids of all ones
// change nothing, so these need no privilege.
struct refusal_case {
    const char *name;
    int expected_errno;
};

const refusal_case lchown_refusals[] = {
    {"file/", ENOTDIR},
    {"link-to-file/", ENOTDIR},
    {"missing/", ENOENT},
    {"", ENOENT},
};

TEST_F(OwnerAndModeTest, TrailingSlashOnANonDirectoryIsRefused)
{
    const uid_t same_owner = static_cast<uid_t>(-1);
    const gid_t same_group = static_cast<gid_t>(-1);
    // Both functions must refuse the same names with the same errno. "link-to-file/" is refused
    // even by lchown_strict, because the slash asks for what the link points to.
    for (const refusal_case &row : lchown_refusals) {
        errno = 0;
        EXPECT_EQ(lchown_strict(row.name, same_owner, same_group), -1) << row.name;
        EXPECT_EQ(errno, row.expected_errno) << row.name;
        errno = 0;
        EXPECT_EQ(chown_strict(row.name, same_owner, same_group), -1) << row.name;
        EXPECT_EQ(errno, row.expected_errno) << row.name;
    }
    // The slash alone is no reason to refuse: a directory passes, whether named directly or
    // through a link.
    EXPECT_EQ(lchown_strict("dir/", same_owner, same_group), 0);
    EXPECT_EQ(chown_strict("link-to-dir/", same_owner, same_group), 0);
}

// The two ids differ from each other, so a swapped owner and group would show, and from the 0 that
// each row starts with.
const uid_t other_owner = 12345;
const gid_t other_group = 23456;

struct owner_case {
    const char *function;
    const char *name;
    int expected_errno;
    const char *changed; // the one file whose owner becomes other_owner
};

// The function column picks the call. "link-to-file" appears under both names because lchown
// changes the link and chown the file behind it.
const owner_case owner_cases[] = {
    {"lchown", "link-to-file", 0, "link-to-file"}, // the link itself
    {"lchown", "link-to-dir/", 0, "dir"},          // the directory it points to
    {"lchown", "dir/", 0, "dir"},
    {"lchown", "file", 0, "file"},
    {"lchown", "file/", ENOTDIR, nullptr},
    {"lchown", "link-to-file/", ENOTDIR, nullptr},
    {"chown", "link-to-file", 0, "file"}, // follows the link
    {"chown", "link-to-dir/", 0, "dir"},
    {"chown", "file/", ENOTDIR, nullptr},
    {"chown", "link-to-file/", ENOTDIR, nullptr},
};

const char *const every_file[] = {"file", "dir", "link-to-file", "link-to-dir"};

TEST_F(OwnerAndModeTest, OwnerChangesReachTheRightFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving files to another owner needs root";
    for (const owner_case &row : owner_cases) {
        // The plain lchown resets the links themselves; chown would reach only their targets and
        // leave a changed link for the next row.
        for (const char *name : every_file)
            ASSERT_EQ(lchown(name, 0, 0), 0);
        bool strict_lchown = !strcmp(row.function, "lchown");
        errno = 0;
        int result = strict_lchown ? lchown_strict(row.name, other_owner, other_group)
                                   : chown_strict(row.name, other_owner, other_group);
        EXPECT_EQ(result, row.expected_errno ? -1 : 0) << row.function << " " << row.name;
        if (row.expected_errno) {
            EXPECT_EQ(errno, row.expected_errno) << row.function << " " << row.name;
        }
        // All four names are compared, not just the expected one: after lchown on "link-to-file"
        // the link has the new ids while "file" must still have 0.
        for (const char *name : every_file) {
            bool changed = row.changed && !strcmp(row.changed, name);
            struct stat status = status_of(name);
            EXPECT_EQ(status.st_uid, changed ? other_owner : 0u)
                << row.function << " " << row.name << ": owner of " << name;
            EXPECT_EQ(status.st_gid, changed ? other_group : 0u)
                << row.function << " " << row.name << ": group of " << name;
        }
    }
}

TEST_F(OwnerAndModeTest, OwnerOrGroupAloneCanChange)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving files to another owner needs root";
    ASSERT_EQ(lchown("dir", 0, 0), 0);
    // An id of all ones leaves that half alone: the owner stays 0 while the group becomes 23456.
    EXPECT_EQ(chown_strict("dir/", static_cast<uid_t>(-1), other_group), 0);
    EXPECT_EQ(status_of("dir").st_uid, 0u);
    EXPECT_EQ(status_of("dir").st_gid, other_group);
    // Now the other half, through a link with a slash. The group set by the call before must
    // survive, so the order of the two calls matters.
    EXPECT_EQ(lchown_strict("link-to-dir/", other_owner, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(status_of("dir").st_uid, other_owner);
    EXPECT_EQ(status_of("dir").st_gid, other_group);
}

} // namespace
