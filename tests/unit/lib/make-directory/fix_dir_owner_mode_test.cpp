/*
 * Runs fix_dir_owner_mode over a table of directories, links and files and checks its result, its
 * errno and the mode that "dir" ends up with. The target is given either as an open descriptor
 * with the name "." or by name alone with descriptor -1. The rows share one set of files, so "dir"
 * is put back to 0700 before each call; a failing row must leave it at that.
 */
#include "make-directory/fix_dir_owner_mode.h"

#include "directory_test_support.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

struct fix_case {
    const char *what;
    const char *opened; // given as a descriptor, or null: by name
    const char *name;
    mode_t made_mode;
    int error;       // 0: success
    mode_t dir_mode; // of "dir" afterwards
};

// Stands for a directory the caller has just made with this mode, in contrast to
// existing_directory. Only for the latter is a link followed.
const mode_t made = 0700;

const fix_case fix_cases[] = {
    {"through a descriptor", "dir", ".", existing_directory, 0, 0751},
    {"by name, made", nullptr, "dir", made, 0, 0751},
    {"an existing link is followed", nullptr, "link-to-dir", existing_directory, 0, 0751},
    {"a made one is never reached through a link", nullptr, "link-to-dir", made, EOPNOTSUPP, 0700},
    {"a file is no directory", "file", ".", existing_directory, ENOTDIR, 0700},
    {"a file is no directory, by name", nullptr, "file", made, ENOTDIR, 0700},
    {"a missing name", nullptr, "missing", existing_directory, ENOENT, 0700},
};

struct FixDirOwnerModeTest : EnteredScratchDirectoryTest {
};

TEST_F(FixDirOwnerModeTest, SetsTheModeAndClosesTheDescriptor)
{
    ASSERT_EQ(mkdir("dir", 0700), 0);
    ASSERT_TRUE(make_file("file", "", 0600));
    ASSERT_EQ(symlink("dir", "link-to-dir"), 0);
    for (const fix_case &row : fix_cases) {
        ASSERT_EQ(chmod("dir", 0700), 0);
        int given = row.opened ? open(row.opened, O_RDONLY) : -1;
        if (row.opened) {
            ASSERT_GE(given, 0);
        }
        errno = 0;
        const directory_attributes wanted = {
            .mode = 0751, .mode_bits = 07777, .owner = (uid_t)-1, .group = (gid_t)-1};
        int result = fix_dir_owner_mode(given, row.name, row.made_mode, &wanted);
        EXPECT_EQ(result, row.error ? -1 : 0) << row.what;
        if (row.error) {
            EXPECT_EQ(errno, row.error) << row.what << ": " << strerror(errno);
        }
        if (row.opened) {
            // The callee owns the descriptor and closes it on failure too, as the ENOTDIR row
            // shows; callers must not close it again.
            EXPECT_EQ(fcntl(given, F_GETFD), -1) << row.what << ": the descriptor is closed";
        }
        struct stat st;
        ASSERT_EQ(stat("dir", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.dir_mode) << row.what;
    }
}

} // namespace
