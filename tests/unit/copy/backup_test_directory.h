// Shared shapes of the backup tests: a fresh directory on the machine's own
// file system under /tmp, on a tmpfs or on XFS, and directory listings.
#pragma once

#include "directory_test_support.h"
#include "file_tree.h"
#include "mounted_file_system.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <set>
#include <string>
#include <sys/vfs.h>

namespace backup_test
{

// The suffix the simple backups of these tests end in.
const char tilde[] = "~";

enum class file_system_kind { machine, tmpfs, xfs };

inline const char *kind_name(file_system_kind kind)
{
    switch (kind) {
    case file_system_kind::machine:
        return "machine";
    case file_system_kind::tmpfs:
        return "tmpfs";
    case file_system_kind::xfs:
        return "xfs";
    }
    return "?";
}

inline std::string kind_label(const testing::TestParamInfo<file_system_kind> &info)
{
    return kind_name(info.param);
}

// A directory of its own for each test on the file system of the test's
// parameter, open as `fd`; mounted ones are unmounted afterwards, the one
// under /tmp removed.
struct DirectoryOnFileSystem : testing::TestWithParam<file_system_kind> {
    std::string root;
    int fd = -1;
    mounted_file_system mounted;

    void SetUp() override
    {
        switch (GetParam()) {
        case file_system_kind::machine: {
            char pattern[] = "/tmp/backup_test.XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            root = pattern;
            break;
        }
        case file_system_kind::tmpfs:
            mounted = mount_tmpfs(size_t{8} << 20);
            SKIP_UNLESS_MOUNTED(mounted);
            expect_file_system_type(TMPFS_MAGIC);
            root = mounted.mount_point;
            break;
        case file_system_kind::xfs:
            mounted = mount_xfs_with_reflink(xfs_smallest_image);
            SKIP_UNLESS_MOUNTED(mounted);
            expect_file_system_type(XFS_SUPER_MAGIC);
            root = mounted.mount_point;
            break;
        }
        fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }

    void TearDown() override
    {
        if (fd >= 0)
            close(fd);
        if (!mounted.mount_point.empty()) {
            unmount_file_system(&mounted);
        } else if (!root.empty()) {
            std::string command = "chmod -R u+rwx '" + root + "' && rm -rf '" + root + "'";
            EXPECT_EQ(system(command.c_str()), 0);
        }
    }

    void expect_file_system_type(long magic)
    {
        struct statfs status;
        ASSERT_EQ(statfs(mounted.mount_point.c_str(), &status), 0);
        ASSERT_EQ(static_cast<long>(status.f_type), magic);
    }

    std::string path(const std::string &name) const
    {
        return root + "/" + name;
    }
};

// The names in the directory `name` relative to `dir_fd`, without "." and "..".
inline std::set<std::string> directory_names(int dir_fd, const std::string &name = ".")
{
    std::set<std::string> names;
    int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *stream = fd >= 0 ? fdopendir(fd) : nullptr;
    if (stream == nullptr) {
        if (fd >= 0)
            close(fd);
        names.insert("<unreadable>");
        return names;
    }
    while (const dirent *entry = readdir(stream)) {
        std::string entry_name = entry->d_name;
        if (entry_name != "." && entry_name != "..")
            names.insert(entry_name);
    }
    closedir(stream);
    return names;
}

// The options that name this process's own cgroup hierarchy, so that
// parallel tests never share one.
inline std::string flagless_hierarchy_options()
{
    return "none,name=backup_test_" + std::to_string(getpid());
}

// A cgroup hierarchy of its own without controllers: a file system whose
// directories can be renamed but which refuses every rename flag.
inline mounted_file_system mount_rename_flagless_file_system()
{
    mounted_file_system fs =
        mount_kernel_file_system("cgroup", "cgroup", flagless_hierarchy_options().c_str());
    if (fs.mount_point.empty())
        fs.problem = "no file system without rename flags here (" + fs.problem + ")";
    return fs;
}

// Removes the directories a test made in the hierarchy and unmounts it. The
// kernel lets a hierarchy go only when an unmount finds it without
// directories, and removed ones leave it a moment later: one more mount and
// unmount, once they have, keeps the runs from piling hierarchies up.
inline void unmount_rename_flagless_file_system(mounted_file_system *fs)
{
    if (fs->mount_point.empty())
        return;
    for (const std::string &name : directory_names(AT_FDCWD, fs->mount_point)) {
        std::string full = fs->mount_point + "/" + name;
        struct stat status;
        if (lstat(full.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            EXPECT_EQ(rmdir(full.c_str()), 0) << full;
        }
    }
    unmount_file_system(fs);
    usleep(50000);
    mounted_file_system again =
        mount_kernel_file_system("cgroup", "cgroup", flagless_hierarchy_options().c_str());
    unmount_file_system(&again);
}

} // namespace backup_test
