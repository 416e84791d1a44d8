// The unit tests' kit for files: a fresh scratch directory for each test,
// making and reading whole files, and trees of files built from one-line
// descriptions and read back in the same words.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

// Test fixture: a fresh directory under /tmp for each test, named for the
// test suite, with an open descriptor on it, optionally entered, and
// removed with everything below it afterwards (the working directory is
// given back first, wherever the test left it).
struct ScratchDirectoryTest : testing::Test {
    std::string root;
    int root_fd = -1;
    int home_fd = -1;

    void SetUp() override
    {
        std::string pattern =
            "/tmp/" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
            ".XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        root_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(root_fd, 0);
    }

    void TearDown() override
    {
        if (home_fd >= 0) {
            EXPECT_EQ(fchdir(home_fd), 0);
            close(home_fd);
        }
        if (root_fd >= 0)
            close(root_fd);
        if (root.empty())
            return;
        // Tests may leave directories that cannot be searched.
        std::string command = "chmod -R u+rwx '" + root + "' && rm -rf '" + root + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }

    // Makes the scratch directory the working directory until the test ends.
    void enter_root()
    {
        home_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(home_fd, 0);
        ASSERT_EQ(fchdir(root_fd), 0);
    }

    // The full name of `name` in the scratch directory.
    std::string path(const std::string &name) const
    {
        return root + "/" + name;
    }
};

// The same scratch directory, the working directory for the whole test.
struct EnteredScratchDirectoryTest : ScratchDirectoryTest {
    void SetUp() override
    {
        ScratchDirectoryTest::SetUp();
        if (!HasFatalFailure())
            enter_root();
    }
};

// The lowest free descriptor, what the next open would get: a test compares
// it before and after a call to see that nothing was left open.
inline int lowest_free_fd()
{
    int fd = open("/dev/null", O_RDONLY);
    close(fd);
    return fd;
}

// What read_file gives for a file it cannot read.
constexpr char unreadable_file[] = "<unreadable>";

// Makes `name` relative to `dir_fd` (AT_FDCWD: the working directory), or
// truncates it, holding `text` with exactly `mode`, whatever the umask.
// True on success.
inline bool make_file(int dir_fd, const std::string &name, const std::string &text = "",
                      mode_t mode = 0644)
{
    int fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool made = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                fchmod(fd, mode) == 0;
    return close(fd) == 0 && made;
}

// make_file relative to the working directory, or of a full name.
inline bool make_file(const std::string &name, const std::string &text = "", mode_t mode = 0644)
{
    return make_file(AT_FDCWD, name, text, mode);
}

// The whole content of `name` relative to `dir_fd`, following links, or
// unreadable_file when it cannot be read.
inline std::string read_file(int dir_fd, const std::string &name)
{
    int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return unreadable_file;
    std::string content;
    char block[65536];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0)
        content.append(block, static_cast<size_t>(got));
    close(fd);
    return got < 0 ? unreadable_file : content;
}

// read_file relative to the working directory, or of a full name.
inline std::string read_file(const std::string &name)
{
    return read_file(AT_FDCWD, name);
}

// ---- Trees of files, built from one-line descriptions and read back ----

// Makes one entry under the working directory: "name=TEXT" a new file of
// mode 0644 holding TEXT, "name->target" a symbolic link, "name/" a
// directory, "name=>other" a hard link to an earlier entry, "name=socket"
// a socket, "name=fifo" a FIFO. False (with errno) when it cannot.
inline bool build_entry(const std::string &entry)
{
    size_t arrow = entry.find("->");
    if (arrow != std::string::npos)
        return symlink(entry.substr(arrow + 2).c_str(), entry.substr(0, arrow).c_str()) == 0;
    if (entry.back() == '/')
        return mkdir(entry.c_str(), 0755) == 0;
    size_t equals = entry.find('=');
    std::string name = entry.substr(0, equals);
    std::string text = entry.substr(equals + 1);
    if (text.rfind(">", 0) == 0)
        return link(text.substr(1).c_str(), name.c_str()) == 0;
    if (text == "fifo")
        return mkfifo(name.c_str(), 0644) == 0;
    if (text == "socket") {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
        bool bound = fd >= 0 && bind(fd, (sockaddr *)&address, sizeof address) == 0;
        close(fd);
        return bound;
    }
    struct stat existing;
    if (lstat(name.c_str(), &existing) == 0) {
        errno = EEXIST;
        return false;
    }
    return make_file(name, text, 0644);
}

// What lies under `prefix` (the directory open as dir_fd), one line per
// entry keyed by its name: "name=MODE TEXT" for files (with " (N links)"
// when there are several), "name->target", "name/" (then its entries),
// "name=socket", "name=fifo".
inline void describe_tree(int dir_fd, const std::string &prefix,
                          std::map<std::string, std::string> *lines)
{
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *stream = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!stream) {
        if (fd >= 0)
            close(fd);
        (*lines)[prefix] = prefix + " " + unreadable_file;
        return;
    }
    while (const dirent *entry = readdir(stream)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat status;
        if (fstatat(dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        std::string full = prefix + name;
        char text[64];
        if (S_ISREG(status.st_mode)) {
            snprintf(text, sizeof text, "=%o ", (unsigned)(status.st_mode & 07777));
            std::string line = text + read_file(dir_fd, name);
            if (status.st_nlink > 1)
                line += " (" + std::to_string(status.st_nlink) + " links)";
            (*lines)[full] = full + line;
        } else if (S_ISLNK(status.st_mode)) {
            char target[4096];
            ssize_t length = readlinkat(dir_fd, name.c_str(), target, sizeof target);
            (*lines)[full] = full + "->" + std::string(target, length > 0 ? length : 0);
        } else if (S_ISDIR(status.st_mode)) {
            (*lines)[full] = full + "/";
            int sub = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub >= 0) {
                describe_tree(sub, full + "/", lines);
                close(sub);
            }
        } else {
            (*lines)[full] = full + (S_ISSOCK(status.st_mode) ? "=socket" : "=fifo");
        }
    }
    closedir(stream);
}

// `lines` in byte order, as tree_of gives them.
inline std::vector<std::string> sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The lines of describe_tree for the directory open as `dir_fd`, in byte
// order: compare them with sorted({...}) of the lines a test expects.
inline std::vector<std::string> tree_of(int dir_fd)
{
    std::map<std::string, std::string> lines;
    describe_tree(dir_fd, "", &lines);
    std::vector<std::string> tree;
    for (const auto &line : lines)
        tree.push_back(line.second);
    return sorted(tree);
}
