/*
 * Checks that a name relative to a descriptor is spelled as text below /proc/self/fd, and that the
 * kernel resolves that text to the same file. The caller passes a fixed buffer and gets it back
 * when the text fits, other memory to free when it does not, or null. Tests that need a real /proc
 * skip themselves without one.
 */
#include "fs/proc_self_fd.h"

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

bool proc_is_mounted()
{
    return access("/proc/self/fd", F_OK) == 0;
}

TEST(ProcSelfFdName, EmptyNameIsEmptyText)
{
    char buffer[proc_self_fd_buffer_size];
    buffer[0] = 'x';
    EXPECT_EQ(proc_self_fd_name(buffer, 5, ""), buffer);
    EXPECT_STREQ(buffer, "");
}

// The scratch directory goes also when an assertion ends the test early.
struct ProcSelfFdNameInDirectory : ScratchDirectoryTest {
};

TEST_F(ProcSelfFdNameInDirectory, NamesAFileRelativeToADescriptor)
{
    if (!proc_is_mounted())
        GTEST_SKIP() << "no /proc on this machine";
    ASSERT_TRUE(make_file(root_fd, "inside", "", 0600));

    char buffer[proc_self_fd_buffer_size];
    char *name = proc_self_fd_name(buffer, root_fd, "inside");
    ASSERT_EQ(name, buffer);
    // With descriptor 5 the text would be "/proc/self/fd/5/inside".
    EXPECT_EQ(std::string(name), "/proc/self/fd/" + std::to_string(root_fd) + "/inside");
    EXPECT_EQ(proc_self_fd_support, 1);
    struct stat through_proc, direct;
    ASSERT_EQ(stat(name, &through_proc), 0);
    ASSERT_EQ(stat(path("inside").c_str(), &direct), 0);
    EXPECT_EQ(through_proc.st_ino, direct.st_ino);
}

TEST(ProcSelfFdLink, NamesWhatTheDescriptorHolds)
{
    if (!proc_is_mounted())
        GTEST_SKIP() << "no /proc on this machine";
    int fd = open("/tmp", O_PATH | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    char buffer[proc_self_fd_link_size];
    EXPECT_EQ(proc_self_fd_link(buffer, fd), buffer);
    EXPECT_EQ(std::string(buffer), "/proc/self/fd/" + std::to_string(fd));
    char target[16] = "";
    // readlink adds no terminator, so one byte is held back and the zero-filled array ends the
    // text.
    EXPECT_EQ(readlink(buffer, target, sizeof target - 1), 4);
    EXPECT_STREQ(target, "/tmp");
    close(fd);
    // The widest descriptor number still fits.
    EXPECT_STREQ(proc_self_fd_link(buffer, -2147483647 - 1), "/proc/self/fd/-2147483648");
}

TEST(ProcSelfFdName, LongNamesGetTheirOwnMemory)
{
    if (!proc_is_mounted())
        GTEST_SKIP() << "no /proc on this machine";
    // 4032 bytes hold a 4005-byte name with the widest descriptor number.
    for (size_t length : {4005u, 4006u, 10000u}) {
        std::string relative(length, 'r');
        char buffer[proc_self_fd_buffer_size];
        char *name = proc_self_fd_name(buffer, 2147483647, relative.c_str());
        ASSERT_NE(name, nullptr);
        // The fit is judged by the widest number, not the one passed: 14 bytes of prefix, 11 for
        // "-2147483648", a slash, 4005 and the terminator make 4032. So 4006 leaves the buffer
        // although 2147483647 is one digit shorter.
        EXPECT_EQ(name == buffer, length <= 4005) << length;
        EXPECT_EQ(std::string(name), "/proc/self/fd/2147483647/" + relative);
        if (name != buffer)
            free(name);
    }
}

TEST(ProcSelfFdName, UnusableProcGivesNull)
{
    // The support flag outlives this test, so its value is put back for tests that run later in
    // the process.
    int saved = proc_self_fd_support;
    proc_self_fd_support = -1;
    char buffer[proc_self_fd_buffer_size];
    EXPECT_EQ(proc_self_fd_name(buffer, 3, "x"), nullptr);
    proc_self_fd_support = saved;
}

} // namespace
