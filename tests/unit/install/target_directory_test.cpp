/*
 * Checks which spellings count as the working directory and what opening a target directory
 * yields. A table feeds names_working_directory plain strings, then tests in a scratch directory
 * give open_target_directory dot forms, real directories and names that cannot be opened as one.
 * The outcome is AT_FDCWD, a descriptor the test closes, or -1 with the reason in errno.
 */
#include "install/target_directory.h"

#include "file_tree.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

struct dot_case {
    const char *name;
    bool working_directory;
};

const dot_case dot_cases[] = {
    {".", true},   {"./", true},  {"./.", true},  {".//./", true},  {"./././/", true},
    {".//", true}, {"", false},   {"..", false},  {"./..", false},  {"./.x", false},
    {".x", false}, {"/.", false}, {"./a", false}, {"./../", false}, {"x/.", false},
};

TEST(NamesWorkingDirectory, OnlyDotsJoinedBySlashes)
{
    for (const dot_case &row : dot_cases)
        EXPECT_EQ(names_working_directory(row.name), row.working_directory) << row.name;
}

struct OpenTargetDirectory : ScratchDirectoryTest {
};

TEST_F(OpenTargetDirectory, DotFormsNeedNoFileSystem)
{
    enter_root();
    // The working directory is removed: an opening would fail.
    ASSERT_EQ(mkdir("gone", 0755), 0);
    ASSERT_EQ(chdir("gone"), 0);
    // The process now stands inside "gone", so a relative "gone" would no longer name it.
    ASSERT_EQ(rmdir(path("gone").c_str()), 0);
    walk_refusal refusal;
    EXPECT_EQ(open_target_directory("./", &refusal), AT_FDCWD);
    EXPECT_EQ(open_target_directory(".//./", &refusal), AT_FDCWD);
    EXPECT_EQ(refusal.kind, not_refused);
}

TEST_F(OpenTargetDirectory, DirectoriesOpenPathOnlyAndStayOpen)
{
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    // A relative link target resolves from the link's own directory, so this works without
    // enter_root().
    ASSERT_EQ(symlink("dir", path("dirlink").c_str()), 0);
    for (const char *name : {"dir", "dir/", "dirlink"}) {
        SCOPED_TRACE(name);
        walk_refusal refusal;
        int fd = open_target_directory(path(name).c_str(), &refusal);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(refusal.kind, not_refused);
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_PATH, O_PATH);
        EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC) << "a strip program must not inherit it";
        struct stat status;
        ASSERT_EQ(fstat(fd, &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        close(fd);
    }
}

struct refused_case {
    const char *name;
    int error;
};

TEST_F(OpenTargetDirectory, OtherNamesFailWithTheirError)
{
    ASSERT_TRUE(make_file(path("file")));
    ASSERT_EQ(symlink("file", path("filelink").c_str()), 0);
    ASSERT_EQ(symlink("missing", path("dangling").c_str()), 0);
    const refused_case cases[] = {
        {"file", ENOTDIR},   {"file/", ENOTDIR},   {"filelink", ENOTDIR},
        {"missing", ENOENT}, {"dangling", ENOENT}, {"missing/dir", ENOENT},
    };
    for (const refused_case &row : cases) {
        SCOPED_TRACE(row.name);
        // Neighbouring rows expect the same error, so a stale errno from the row before could pass
        // unnoticed.
        errno = 0;
        walk_refusal refusal;
        // AT_FDCWD is negative too, so only the exact value -1 shows failure.
        EXPECT_EQ(open_target_directory(path(row.name).c_str(), &refusal), -1);
        EXPECT_EQ(errno, row.error);
        // An ordinary open error is told by errno alone and leaves the refusal unset.
        EXPECT_EQ(refusal.kind, not_refused);
    }
}

} // namespace
