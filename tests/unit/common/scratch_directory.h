// Test fixture: a fresh directory under /tmp for each test, with an open
// descriptor on it, optionally entered, and removed with everything below it
// afterwards (the working directory is given back first).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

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
        close(root_fd);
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

    std::string path(const char *name) const
    {
        return root + "/" + name;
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
