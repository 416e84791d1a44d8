/*
 * Runs make_one_directory over a table of names and checks the return value, errno and the
 * directory that results. The rows run in order on one set-up, a directory d and a plain file, so
 * a directory made by one row is still there for the rows after it.
 */
#include "make-directory/make_one_directory.h"

#include "directory_test_support.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

struct one_case {
    const char *name;
    int error;        // 0: made
    const char *made; // what exists as a directory afterwards
};

const one_case one_cases[] = {
    {"new", 0, "new"},
    {"slashes//", 0, "slashes"},
    {"d/inner/", 0, "d/inner"},
    {"d", EEXIST, nullptr},
    {"file", EEXIST, nullptr},
    {"d/.", EEXIST, nullptr},
    {"d/..", EEXIST, nullptr},
    {"./", EEXIST, nullptr},
    {"d/../.", EEXIST, nullptr},
    {"missing/.", ENOENT, nullptr},
    {"missing/x", ENOENT, nullptr},
    {"file/x", ENOTDIR, nullptr},
    {"file/.", ENOTDIR, nullptr},
    {"///", EEXIST, nullptr},
};

struct MakeOneDirectoryTest : EnteredScratchDirectoryTest {
};

TEST_F(MakeOneDirectoryTest, IgnoresTrailingSlashesAndNeverMakesDotOrDotDot)
{
    ASSERT_EQ(mkdir("d", 0755), 0);
    ASSERT_TRUE(make_file("file", "", 0644));
    // With the mask cleared the requested 0750 must arrive whole; a mask of 077, for instance,
    // would leave 0700 and fail the mode check below.
    mode_t old_mask = umask(0);
    for (const one_case &row : one_cases) {
        errno = 0;
        int result = make_one_directory(row.name, 0750);
        EXPECT_EQ(result, row.error ? -1 : 0) << row.name;
        if (row.error) {
            EXPECT_EQ(errno, row.error) << row.name << ": " << strerror(errno);
        }
        if (row.made) {
            struct stat st;
            EXPECT_EQ(stat(row.made, &st), 0) << row.name;
            EXPECT_TRUE(S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0750) << row.name;
        }
    }
    // The mask belongs to the whole process, so it is put back for later tests.
    umask(old_mask);
}

} // namespace
