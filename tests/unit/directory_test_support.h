// Shared shapes of the directory machinery tests: a scratch directory that
// is the working directory during a test, forked test subjects, and the
// unprivileged user that root runs permission cases as.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace directory_test
{

// A fresh directory under /tmp, entered for the test and removed after it;
// the test may leave the working directory anywhere.
struct ScratchTest : testing::Test {
    std::string root;
    int initial_fd = -1;

    void SetUp() override
    {
        char pattern[] = "/tmp/directory_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        initial_fd = open(".", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(initial_fd, 0);
        ASSERT_EQ(chdir(root.c_str()), 0);
    }

    void TearDown() override
    {
        ASSERT_EQ(fchdir(initial_fd), 0);
        close(initial_fd);
        // Tests may leave directories that cannot be searched.
        std::string command = "chmod -R u+rwx '" + root + "' && rm -rf '" + root + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }

    std::string path(const std::string &name) const
    {
        return root + "/" + name;
    }
};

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

// Whether the working directory is the directory open as `fd`.
inline bool working_directory_is(int fd)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(".", &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lowest free descriptor: a leak moves it up.
inline int lowest_free_fd()
{
    int fd = open("/dev/null", O_RDONLY);
    close(fd);
    return fd;
}

// Exit codes a forked subject uses to tell what went wrong in its set-up.
enum { setup_failed = 90, premise_failed = 91 };

} // namespace directory_test
