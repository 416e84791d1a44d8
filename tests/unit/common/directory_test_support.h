// Shared shapes of the directory machinery tests: forked test subjects,
// the unprivileged user that root runs permission cases as, and deep
// trees. Their scratch directory is EnteredScratchDirectoryTest of
// file_tree.h.
#pragma once

#include "file_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace directory_test
{

// The status of a forked child that runs `body` and exits with its result.
inline int run_in_child(const std::function<int()> &body)
{
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = -1;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    return status;
}

// Exit code of a child that ended normally, -1 otherwise.
inline int exit_code(int wait_status)
{
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

// Whether permission checks apply to this process as they do to a user.
inline bool running_as_root()
{
    return geteuid() == 0;
}

// The ordinary user that root becomes for permission cases.
struct unprivileged_user {
    uid_t uid;
    gid_t gid;
};

inline unprivileged_user nobody()
{
    const struct passwd *entry = getpwnam("nobody");
    if (!entry)
        return {65534, 65534};
    return {entry->pw_uid, entry->pw_gid};
}

// In a forked child: as root, becomes the unprivileged user; otherwise stays
// who it is. False when the change failed.
inline bool become_unprivileged()
{
    if (!running_as_root())
        return true;
    unprivileged_user user = nobody();
    return setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 && setuid(user.uid) == 0;
}

// Gives `name` to the user a permission case runs as.
inline int hand_to_unprivileged(const std::string &name)
{
    if (!running_as_root())
        return 0;
    unprivileged_user user = nobody();
    return chown(name.c_str(), user.uid, user.gid);
}

// Makes `levels` nested directories with names of `width` letters under
// the working directory, without ever naming more than one level, and
// returns their relative name joined with `separator`. Empty on failure.
inline std::string make_nested_directories(int levels, int width, const char *separator = "/")
{
    std::string name;
    int fd = open(".", O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < levels && fd >= 0; level++) {
        std::string component(width, (char)('a' + level % 26));
        int next = -1;
        if (mkdirat(fd, component.c_str(), 0755) == 0)
            next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        fd = next;
        name += (level ? separator : "") + component;
    }
    if (fd < 0)
        return "";
    close(fd);
    return name;
}

// Enters `name` one component at a time, as no single call could.
inline int chdir_level_by_level(const std::string &name)
{
    size_t start = 0;
    while (start < name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (end > start && chdir(name.substr(start, end - start).c_str()) != 0)
            return -1;
        start = end + 1;
    }
    return 0;
}

// Whether the working directory is the directory open as `fd`.
inline bool working_directory_is(int fd)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(".", &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes `text` into the existing file `name`. False when it cannot.
inline bool write_text(const char *name, const std::string &text)
{
    int fd = open(name, O_WRONLY);
    bool written = fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
    if (fd >= 0)
        close(fd);
    return written;
}

// In a forked child: puts an empty file system over /proc in a mount
// namespace of its own (inside a user namespace of its own when not root,
// where this user stays the owner of its files). False when not allowed.
inline bool hide_process_file_system()
{
    if (!running_as_root()) {
        uid_t uid = getuid();
        gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            !write_text("/proc/self/setgroups", "deny") ||
            !write_text("/proc/self/uid_map",
                        std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !write_text("/proc/self/gid_map",
                        std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return false;
    } else if (unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
}

// Exit codes a forked subject uses to tell what went wrong in its set-up.
enum { setup_failed = 90, premise_failed = 91 };

} // namespace directory_test
