// Test fixture: real file systems mounted for one test process. As root the
// process first moves into a mount namespace of its own whose mounts are
// private, so nothing it mounts is seen outside it or outlives it; then it
// mounts a small tmpfs, an XFS image with reflink on a loop device, or any
// other kernel file system, each on a fresh directory under /tmp.
//
//     mounted_file_system fs = mount_xfs_with_reflink(xfs_smallest_image);
//     SKIP_UNLESS_MOUNTED(fs);
//     ... work under fs.mount_point ...
//     unmount_file_system(&fs);
#pragma once

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Where a requested file system is mounted, or why it is not.
struct mounted_file_system {
    std::string mount_point; // empty when nothing is mounted
    std::string problem;     // why not, when mount_point is empty
    bool must_fail = false;  // the problem is a tool that CI installs: fail, do not skip
};

// The smallest image mkfs.xfs accepts, kept sparse on disk.
constexpr size_t xfs_smallest_image = size_t{320} << 20;

// Ends the current test unless `fs` is mounted: a failure when must_fail is
// set, a skip with the problem as its reason otherwise.
#define SKIP_UNLESS_MOUNTED(fs)                                                                    \
    do {                                                                                           \
        if ((fs).mount_point.empty()) {                                                            \
            if ((fs).must_fail)                                                                    \
                FAIL() << (fs).problem;                                                            \
            GTEST_SKIP() << (fs).problem;                                                          \
        }                                                                                          \
    } while (0)

// Whether a missing tool is a failure: CI sets CI=true and installs them.
inline bool tools_are_required()
{
    const char *ci = getenv("CI");
    return ci != nullptr && strcmp(ci, "true") == 0;
}

inline mounted_file_system mount_problem(const std::string &problem, bool missing_tool = false)
{
    mounted_file_system fs;
    fs.problem = problem;
    fs.must_fail = missing_tool && tools_are_required();
    return fs;
}

// Moves this process, once, into a mount namespace of its own and makes
// every mount in it private. Needs root and a single-threaded process.
// True on success; otherwise false with *problem saying why.
inline bool enter_private_mount_namespace(std::string *problem)
{
    static bool entered = false;
    if (entered)
        return true;
    if (geteuid() != 0) {
        *problem = "mounting needs root";
        return false;
    }
    if (unshare(CLONE_NEWNS) != 0) {
        *problem = std::string("no mount namespace of our own: ") + strerror(errno);
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *problem = std::string("cannot make the mounts private: ") + strerror(errno);
        return false;
    }
    entered = true;
    return true;
}

// A new empty directory under /tmp to mount on, or "" with *problem set.
inline std::string make_mount_point(std::string *problem)
{
    char pattern[] = "/tmp/mounted_file_system.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        *problem = std::string("cannot make a mount point: ") + strerror(errno);
        return "";
    }
    return pattern;
}

// Mounts `source` of file system `type` with `options` (may be null) on a
// fresh directory, in the private namespace.
inline mounted_file_system mount_kernel_file_system(const char *type, const char *source,
                                                    const char *options)
{
    std::string problem;
    if (!enter_private_mount_namespace(&problem))
        return mount_problem(problem);
    std::string point = make_mount_point(&problem);
    if (point.empty())
        return mount_problem(problem);
    if (mount(source, point.c_str(), type, 0, options) != 0) {
        int error = errno;
        rmdir(point.c_str());
        return mount_problem(std::string("cannot mount ") + type + ": " + strerror(error));
    }
    mounted_file_system fs;
    fs.mount_point = point;
    return fs;
}

// A tmpfs of `size_bytes` bytes.
inline mounted_file_system mount_tmpfs(size_t size_bytes)
{
    std::string options = "size=" + std::to_string(size_bytes);
    return mount_kernel_file_system("tmpfs", "tmpfs", options.c_str());
}

// The full name of program `name` in PATH or the system directories, or "".
inline std::string find_tool(const char *name)
{
    std::string directories = getenv("PATH") ? getenv("PATH") : "";
    directories += ":/usr/sbin:/sbin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= directories.size()) {
        size_t end = directories.find(':', start);
        if (end == std::string::npos)
            end = directories.size();
        std::string candidate = directories.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// Runs `argv` (argv[0] a full name) with its output thrown away; true when
// it exits with status 0.
inline bool run_quietly(const char *const *argv)
{
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        execv(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Attaches `image_fd` to a free loop device that detaches itself when its
// last user lets go. Returns an open descriptor on the device (its name in
// *device), or -1 with *problem set.
inline int attach_loop_device(int image_fd, std::string *device, std::string *problem)
{
    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        *problem = std::string("no loop devices: ") + strerror(errno);
        return -1;
    }
    // Another process may take the free device between the question and
    // the attachment: ask again.
    for (int attempt = 0; attempt < 16; attempt++) {
        int number = ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) {
            *problem = std::string("no free loop device: ") + strerror(errno);
            break;
        }
        *device = "/dev/loop" + std::to_string(number);
        int loop_fd = open(device->c_str(), O_RDWR | O_CLOEXEC);
        if (loop_fd < 0) {
            *problem = "cannot open " + *device + ": " + strerror(errno);
            break;
        }
        loop_config config{};
        config.fd = static_cast<__u32>(image_fd);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        int result = ioctl(loop_fd, LOOP_CONFIGURE, &config);
        if (result != 0 && (errno == EINVAL || errno == ENOTTY)) {
            // Kernels and emulators without the one-step request.
            result = ioctl(loop_fd, LOOP_SET_FD, image_fd);
            if (result == 0 && ioctl(loop_fd, LOOP_SET_STATUS64, &config.info) != 0) {
                ioctl(loop_fd, LOOP_CLR_FD, 0);
                result = -1;
            }
        }
        if (result == 0) {
            close(control);
            return loop_fd;
        }
        int error = errno;
        close(loop_fd);
        if (error != EBUSY) {
            *problem = "cannot attach " + *device + ": " + strerror(error);
            break;
        }
        *problem = "every loop device taken";
    }
    close(control);
    return -1;
}

// An XFS file system with reflink on a sparse image of `image_bytes` bytes
// (at least xfs_smallest_image) on a loop device. The image is unlinked
// once attached; unmounting releases the device and the image's storage.
inline mounted_file_system mount_xfs_with_reflink(size_t image_bytes)
{
    std::string problem;
    if (!enter_private_mount_namespace(&problem))
        return mount_problem(problem);
    std::string mkfs = find_tool("mkfs.xfs");
    if (mkfs.empty())
        return mount_problem("mkfs.xfs not found (Debian package xfsprogs)", true);
    char image[] = "/tmp/mounted_file_system.image.XXXXXX";
    int image_fd = mkstemp(image);
    if (image_fd < 0)
        return mount_problem(std::string("cannot make an image file: ") + strerror(errno));
    const char *argv[] = {mkfs.c_str(), "-q", "-f", "-m", "reflink=1", image, nullptr};
    std::string device;
    int loop_fd = -1;
    if (ftruncate(image_fd, static_cast<off_t>(image_bytes)) != 0)
        problem = std::string("cannot size the image: ") + strerror(errno);
    else if (!run_quietly(argv))
        problem = mkfs + " failed on the image";
    else
        loop_fd = attach_loop_device(image_fd, &device, &problem);
    unlink(image);
    close(image_fd);
    if (loop_fd < 0)
        return mount_problem(problem);
    mounted_file_system fs = mount_kernel_file_system("xfs", device.c_str(), nullptr);
    close(loop_fd);
    return fs;
}

// Unmounts `fs` (lazily when something in it is still open) and removes
// its mount point; nothing happens when it is not mounted.
inline void unmount_file_system(mounted_file_system *fs)
{
    if (fs->mount_point.empty())
        return;
    if (umount2(fs->mount_point.c_str(), 0) != 0)
        umount2(fs->mount_point.c_str(), MNT_DETACH);
    rmdir(fs->mount_point.c_str());
    fs->mount_point.clear();
}
