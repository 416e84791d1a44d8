/*
 * Checks which file set_file_times changes when it is given a descriptor, a name, both or neither.
 * A file and a link to it stand in the scratch directory, and reading back the modification time
 * of each shows whether the right one was reached and the other left alone.
 */
#include "fs/file_times.h"

#include "file_tree.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

struct FileTimesTest : ScratchDirectoryTest {
    void SetUp() override
    {
        ScratchDirectoryTest::SetUp();
        // A fatal failure in the base setup returns only from that function, so it has to be
        // looked for here.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(make_file(root_fd, "file"));
        ASSERT_EQ(symlinkat("file", root_fd, "link"), 0);
    }

    // With flags 0 this follows a link; AT_SYMLINK_NOFOLLOW reads the link's own time.
    time_t modification_of(const char *name, int flags = 0)
    {
        struct stat status;
        EXPECT_EQ(fstatat(root_fd, name, &status, flags), 0) << name;
        return status.st_mtim.tv_sec;
    }
};

// Access time first, then modification time; the tests read back only the second, 2000000.
const struct timespec long_ago[2] = {{1000000, 0}, {2000000, 0}};

TEST_F(FileTimesTest, ThroughTheDescriptor)
{
    int fd = openat(root_fd, "file", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(set_file_times(fd, root_fd, "link", long_ago, AT_SYMLINK_NOFOLLOW), 0);
    close(fd);
    EXPECT_EQ(modification_of("file"), 2000000);
    // The name is only for a kernel without futimens: the link is untouched.
    EXPECT_NE(modification_of("link", AT_SYMLINK_NOFOLLOW), 2000000);
}

TEST_F(FileTimesTest, ByNameWithoutADescriptor)
{
    EXPECT_EQ(set_file_times(-1, root_fd, "link", long_ago, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(modification_of("link", AT_SYMLINK_NOFOLLOW), 2000000);
    // This has to come before the next call, which follows the link and does change the file.
    EXPECT_NE(modification_of("file"), 2000000);
    EXPECT_EQ(set_file_times(-1, root_fd, "link", long_ago, 0), 0);
    EXPECT_EQ(modification_of("file"), 2000000);
}

TEST_F(FileTimesTest, NeitherDescriptorNorNameIsEBADF)
{
    EXPECT_EQ(set_file_times(-1, root_fd, nullptr, long_ago, 0), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(FileTimesTest, DescriptorFailureIsNotRetriedByName)
{
    // A number that is valid in form but no longer open. The name beside it would work, so a
    // second try by name would show in the file's time.
    int closed = open("/dev/null", O_RDONLY);
    close(closed);
    EXPECT_EQ(set_file_times(closed, root_fd, "file", long_ago, 0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_NE(modification_of("file"), 2000000);
}

} // namespace
