#include "fs/same_entry.h"

#include "file_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// dir/a and dir/b, other/a a hard link of dir/a, link-to-dir pointing at dir.
struct SameEntryTest : ScratchDirectoryTest {
    void SetUp() override
    {
        ScratchDirectoryTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        enter_root();
        ASSERT_EQ(mkdir("dir", 0755), 0);
        ASSERT_EQ(mkdir("other", 0755), 0);
        for (const char *name : {"dir/a", "dir/b"}) {
            ASSERT_TRUE(make_file(name));
        }
        ASSERT_EQ(link("dir/a", "other/a"), 0);
        ASSERT_EQ(symlink("dir", "link-to-dir"), 0);
    }
};

struct entry_case {
    const char *name1;
    const char *name2;
    bool same;
};

const entry_case entry_cases[] = {
    {"dir/a", "dir/./a", true},
    {"dir/a", "dir/a/", true}, // trailing slashes are not part of the entry
    {"dir//a", "./dir/a", true},
    {"dir/a", "other/a", false}, // hard links: one file, two entries
    {"dir/a", "dir/b", false},
    {"dir/a", "link-to-dir/a", false}, // the link is not its target's parent
    {"a", "./a", true},
    {"dir", "./other/../dir", true},
    // Different final components: no parent is looked at, so a missing one
    // does no harm.
    {"missing/a", "missing/b", false},
    {"missing/a", "dir/ab", false},
};

TEST_F(SameEntryTest, EqualComponentsInTheSameParent)
{
    for (const entry_case &row : entry_cases) {
        EXPECT_EQ(same_directory_entry(AT_FDCWD, row.name1, AT_FDCWD, row.name2), row.same)
            << row.name1 << " vs " << row.name2;
        EXPECT_EQ(same_directory_entry(AT_FDCWD, row.name2, AT_FDCWD, row.name1), row.same)
            << row.name2 << " vs " << row.name1;
    }
}

TEST_F(SameEntryTest, EachNameIsRelativeToItsOwnHandle)
{
    int dir_fd = open("dir", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir_fd, 0);
    EXPECT_TRUE(same_directory_entry(dir_fd, "a", AT_FDCWD, path("dir/a").c_str()));
    EXPECT_TRUE(same_directory_entry(root_fd, "dir/b", dir_fd, "b"));
    EXPECT_FALSE(same_directory_entry(dir_fd, "a", root_fd, "other/a"));
    close(dir_fd);
}

TEST_F(SameEntryTest, ParentThatCannotBeExaminedEndsTheProgram)
{
    EXPECT_EXIT(same_directory_entry(AT_FDCWD, "dir/a", AT_FDCWD, "missing/a"),
                testing::ExitedWithCode(1), ": 'missing': No such file or directory\n$");
    EXPECT_EXIT(same_directory_entry(AT_FDCWD, "dir/a/y/x", AT_FDCWD, "dir/a/y/x"),
                testing::ExitedWithCode(1), ": 'dir/a/y': Not a directory\n$");
}

struct inode_case {
    const char *name1;
    const char *name2;
    bool same;
};

TEST_F(SameEntryTest, SameInodeIsOneFileWhateverLedToIt)
{
    const inode_case cases[] = {
        {"dir/a", "other/a", true}, // two links of one file
        {"dir/a", "dir/b", false},
        {"dir", "link-to-dir", true}, // a link followed to its target
        {"dir", ".", false},
    };
    for (const inode_case &row : cases) {
        struct stat status1, status2;
        ASSERT_EQ(stat(row.name1, &status1), 0);
        ASSERT_EQ(stat(row.name2, &status2), 0);
        EXPECT_EQ(same_inode(&status1, &status2), row.same) << row.name1 << " vs " << row.name2;
    }
    // The same inode number on another device is another file.
    struct stat status, elsewhere;
    ASSERT_EQ(stat("dir/a", &status), 0);
    elsewhere = status;
    elsewhere.st_dev = status.st_dev + 1;
    EXPECT_FALSE(same_inode(&status, &elsewhere));
}

} // namespace
