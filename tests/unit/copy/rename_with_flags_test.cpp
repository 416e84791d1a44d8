#include "copy/rename_with_flags.h"

#include "backup_test_directory.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <map>
#include <string.h>
#include <string>
#include <sys/syscall.h>

namespace
{

using backup_test::DirectoryOnFileSystem;

// Every name in the directory open as `dir_fd` with its inode: a failed
// rename must leave this as it was.
std::map<std::string, ino_t> entries(int dir_fd)
{
    std::map<std::string, ino_t> found;
    for (const std::string &name : backup_test::directory_names(dir_fd)) {
        struct stat status;
        found[name] =
            fstatat(dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? status.st_ino : 0;
    }
    return found;
}

ino_t inode_of(int dir_fd, const std::string &name)
{
    struct stat status;
    return fstatat(dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? status.st_ino : 0;
}

std::string without_trailing_slashes(std::string name)
{
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    return name;
}

struct rename_case {
    const char *old_name;
    const char *new_name;
    unsigned int flags;
    int error; // 0 when the rename happens
};

using rename_function = int (*)(int, const char *, int, const char *, unsigned int);

// Renames as `c` says in the directory open as `dir_fd`, and checks that a
// success moved the old entry to the new name and a failure changed nothing.
void check_rename(int dir_fd, rename_function rename, const rename_case &c)
{
    std::map<std::string, ino_t> before = entries(dir_fd);
    std::string old_entry = without_trailing_slashes(c.old_name);
    std::string new_entry = without_trailing_slashes(c.new_name);
    ino_t moved = inode_of(dir_fd, old_entry);

    errno = 0;
    int result = rename(dir_fd, c.old_name, dir_fd, c.new_name, c.flags);

    if (c.error == 0) {
        EXPECT_EQ(result, 0) << strerror(errno);
        EXPECT_EQ(inode_of(dir_fd, old_entry), 0u);
        EXPECT_EQ(inode_of(dir_fd, new_entry), moved);
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, c.error) << "got " << strerror(errno);
        EXPECT_EQ(entries(dir_fd), before);
    }
}

std::string case_label(const rename_case &c)
{
    return std::string(c.old_name) + " -> " + c.new_name + " with flags " + std::to_string(c.flags);
}

// Runs each case in a directory of its own under `parent_fd`, filled by
// `populate`.
void run_rename_cases(int parent_fd, rename_function rename, const rename_case *cases, size_t count,
                      void (*populate)(int dir_fd))
{
    for (size_t i = 0; i < count; i++) {
        SCOPED_TRACE(case_label(cases[i]));
        std::string name = "case" + std::to_string(i);
        ASSERT_EQ(mkdirat(parent_fd, name.c_str(), 0755), 0);
        int dir_fd = openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir_fd, 0);
        populate(dir_fd);
        check_rename(dir_fd, rename, cases[i]);
        close(dir_fd);
    }
}

// plain, plain2 and existing: files; dir (holding a file), dir2, empty:
// directories; dangling: a link to nothing.
void populate_mixed(int dir_fd)
{
    ASSERT_TRUE(make_file(dir_fd, "plain", "plain"));
    ASSERT_TRUE(make_file(dir_fd, "plain2", "plain2"));
    ASSERT_TRUE(make_file(dir_fd, "existing", "existing"));
    ASSERT_EQ(mkdirat(dir_fd, "dir", 0755), 0);
    ASSERT_TRUE(make_file(dir_fd, "dir/inside", "inside"));
    ASSERT_EQ(mkdirat(dir_fd, "dir2", 0755), 0);
    ASSERT_TRUE(make_file(dir_fd, "dir2/inside", "inside"));
    ASSERT_EQ(mkdirat(dir_fd, "empty", 0755), 0);
    ASSERT_EQ(symlinkat("nowhere", dir_fd, "dangling"), 0);
}

// Cases that hold wherever the rename happens, by the kernel or by hand.
const rename_case common_cases[] = {
    {"plain", "fresh", RENAME_NOREPLACE, 0},
    {"plain", "existing", RENAME_NOREPLACE, EEXIST},
    {"plain", "dir", RENAME_NOREPLACE, EEXIST},
    {"plain", "dangling", RENAME_NOREPLACE, EEXIST},
    {"plain", "plain2/x", RENAME_NOREPLACE, ENOTDIR},
    {"gone", "fresh", RENAME_NOREPLACE, ENOENT},
    {"dir/", "fresh", RENAME_NOREPLACE, 0},
    {"dir", "fresh/", RENAME_NOREPLACE, 0},
    {"plain/", "fresh", RENAME_NOREPLACE, ENOTDIR},
    {"gone/", "fresh", RENAME_NOREPLACE, ENOENT},
    {"plain", "existing", 0, 0},
    {"plain", "fresh", 0, 0},
    {"dir/", "plain", 0, ENOTDIR},
    {"dir/", "empty/", 0, 0},
    {"dir", "fresh/", 0, 0},
    {"plain", "plain2/x/", 0, ENOTDIR},
};

TEST_P(DirectoryOnFileSystem, RenameWithFlagsKeepsOrReplacesTheNewName)
{
    run_rename_cases(fd, renameat_with_flags, common_cases,
                     sizeof common_cases / sizeof common_cases[0], populate_mixed);
}

INSTANTIATE_TEST_SUITE_P(OnEachFileSystem, DirectoryOnFileSystem,
                         testing::Values(backup_test::file_system_kind::machine,
                                         backup_test::file_system_kind::tmpfs,
                                         backup_test::file_system_kind::xfs),
                         backup_test::kind_label);

struct RenameEmulated : DirectoryOnFileSystem {
};

TEST_P(RenameEmulated, BuildsEachRuleFromLookupsAndAPlainRename)
{
    // Where the emulation answers otherwise than the kernel would, or where
    // only the emulation answers.
    const rename_case emulation_cases[] = {
        {"plain", "fresh/", RENAME_NOREPLACE, ENOENT},
        {"plain", "empty/", 0, EISDIR},
        {"plain", "fresh/", 0, ENOENT},
        {"dir/", "", 0, ENOENT},
        {"plain", "fresh", RENAME_NOREPLACE | 2, EINVAL},
        {"plain", "existing", 2, EINVAL},
    };
    run_rename_cases(fd, renameat_emulated, common_cases,
                     sizeof common_cases / sizeof common_cases[0], populate_mixed);
    ASSERT_EQ(mkdirat(fd, "more", 0755), 0);
    int cases_fd = openat(fd, "more", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(cases_fd, 0);
    run_rename_cases(cases_fd, renameat_emulated, emulation_cases,
                     sizeof emulation_cases / sizeof emulation_cases[0], populate_mixed);
    close(cases_fd);
}

INSTANTIATE_TEST_SUITE_P(OnTheMachineFileSystem, RenameEmulated,
                         testing::Values(backup_test::file_system_kind::machine),
                         backup_test::kind_label);

// A cgroup hierarchy holds only directories; a few files of its own sit
// beside them. "a" and "b" are directories made here; "tasks" is a file.
void populate_cgroup(int dir_fd)
{
    ASSERT_EQ(mkdirat(dir_fd, "a", 0755), 0);
    ASSERT_EQ(mkdirat(dir_fd, "b", 0755), 0);
}

TEST(RenameWithFlagsWhereTheFileSystemRefusesThem, NoReplaceIsEmulated)
{
    mounted_file_system fs = backup_test::mount_rename_flagless_file_system();
    SKIP_UNLESS_MOUNTED(fs);
    int dir_fd = open(fs.mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    ASSERT_EQ(mkdirat(dir_fd, "probe", 0755), 0);
    // The file system must really refuse the flag for this test to mean anything.
    errno = 0;
    long refused = syscall(SYS_renameat2, dir_fd, "probe", dir_fd, "probed", RENAME_NOREPLACE);
    int refusal = errno;
    EXPECT_EQ(refused, -1);
    EXPECT_EQ(refusal, EINVAL);
    EXPECT_EQ(inode_of(dir_fd, "probed"), 0u);

    // The renames that succeed are the emulation's work: the kernel refuses
    // them here. The failures the kernel may find itself before asking.
    const rename_case cases[] = {
        {"a", "fresh", RENAME_NOREPLACE, 0},
        {"a", "b", RENAME_NOREPLACE, EEXIST},
        {"a", "tasks", RENAME_NOREPLACE, EEXIST},
        {"a/", "fresh", RENAME_NOREPLACE, 0},
        {"a", "fresh/", RENAME_NOREPLACE, 0},
        {"gone", "fresh", RENAME_NOREPLACE, ENOENT},
        {"tasks/", "fresh", RENAME_NOREPLACE, ENOTDIR},
    };
    // The hierarchy's own directory is not a place for case directories
    // with files in them, so every case runs at its top, cleaned between.
    for (const rename_case &c : cases) {
        SCOPED_TRACE(case_label(c));
        populate_cgroup(dir_fd);
        check_rename(dir_fd, renameat_with_flags, c);
        for (const char *name : {"a", "b", "fresh"})
            unlinkat(dir_fd, name, AT_REMOVEDIR);
    }
    close(dir_fd);
    backup_test::unmount_rename_flagless_file_system(&fs);
}

} // namespace
