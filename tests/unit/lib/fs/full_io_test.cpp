/*
 * Checks reads and writes that go on until the whole count is done, and how they report stopping
 * early: they return the bytes moved, and errno tells the end of the file (0) from an error. Pipes
 * fed or drained by a second thread provide short pieces, an interrupting signal and more data
 * than a pipe holds. The case of a file system that fills up midway runs in a forked child with
 * its own mounts, which answers through its exit status.
 */
#include "fs/full_io.h"

#include "file_tree.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/mount.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

void pause_briefly()
{
    usleep(30 * 1000);
}

TEST(ReadFully, PipeThatEndsEarlyGivesWhatItHadWithErrnoZero)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "0123456789", 10), 10);
    // Closing the write end is what makes the end of file; with it open the read would wait for
    // more.
    close(ends[1]);
    char buffer[4096];
    // Set to something else first, so that the 0 found afterwards must come from read_fully.
    errno = EIO;
    EXPECT_EQ(read_fully(ends[0], buffer, sizeof buffer), 10);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    close(ends[0]);
}

TEST(ReadFully, GathersPiecesUntilTheCount)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The pieces have 2, 3, 5 and 3 bytes. The first three fill the buffer of 10 exactly, and
    // "klm" is left for the second read.
    std::thread writer([&] {
        for (const char *piece : {"ab", "cde", "fghij", "klm"}) {
            pause_briefly();
            EXPECT_EQ(write(ends[1], piece, strlen(piece)), static_cast<ssize_t>(strlen(piece)));
        }
        close(ends[1]);
    });
    char buffer[10];
    EXPECT_EQ(read_fully(ends[0], buffer, sizeof buffer), 10);
    EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
    // The rest, then end of file.
    errno = EIO;
    EXPECT_EQ(read_fully(ends[0], buffer, sizeof buffer), 3);
    EXPECT_EQ(errno, 0);
    writer.join();
    close(ends[0]);
}

TEST(ReadFully, NothingAskedReadsNothing)
{
    errno = EXDEV;
    char buffer[4];
    // A real read or write on descriptor -1 would set EBADF, so the untouched EXDEV shows that
    // counts of 0 and below return early.
    EXPECT_EQ(read_fully(-1, buffer, 0), 0);
    EXPECT_EQ(read_fully(-1, buffer, -5), 0);
    EXPECT_EQ(write_fully(-1, buffer, 0), 0);
    EXPECT_EQ(errno, EXDEV);
}

TEST(ReadFully, ErrorsComeWithTheirErrno)
{
    char buffer[4];
    // The count is 0 here as at the end of a file; only errno tells the two apart.
    // read_restartable instead returns -1, as read does.
    EXPECT_EQ(read_fully(-1, buffer, sizeof buffer), 0);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(write_fully(-1, buffer, sizeof buffer), 0);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(read_restartable(-1, buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EBADF);
}

// Changed inside a signal handler, hence the type.
volatile sig_atomic_t alarms_caught = 0;

void count_alarm(int)
{
    alarms_caught = alarms_caught + 1;
}

TEST(ReadRestartable, InterruptedReadIsRestarted)
{
    // No SA_RESTART: the kernel hands EINTR back to the caller.
    struct sigaction action = {}, previous;
    action.sa_handler = count_alarm;
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    alarms_caught = 0;
    // The writer inherits a blocked SIGALRM, so the reading thread gets it.
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr), 0);
    std::thread writer([&] {
        // Nothing is written until the alarm has been caught, so a read that the alarm interrupts
        // must be started again to get its four bytes.
        while (alarms_caught == 0)
            pause_briefly();
        pause_briefly();
        EXPECT_EQ(write(ends[1], "late", 4), 4);
    });
    // Only this thread takes the signal again; the writer keeps the mask it was started with.
    ASSERT_EQ(pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr), 0);
    struct itimerval timer = {};
    // The interval stays zero, so the alarm comes once. The 20 ms give this thread time to be
    // waiting in the read.
    timer.it_value.tv_usec = 20 * 1000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
    char buffer[16];
    EXPECT_EQ(read_restartable(ends[0], buffer, sizeof buffer), 4);
    EXPECT_EQ(alarms_caught, 1);
    writer.join();
    sigaction(SIGALRM, &previous, nullptr);
    close(ends[0]);
    close(ends[1]);
}

TEST(WriteFully, DeviceWithoutSpaceGivesENOSPC)
{
    int fd = open("/dev/full", O_WRONLY);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/full on this machine";
    char data[100] = {};
    errno = 0;
    EXPECT_EQ(write_fully(fd, data, sizeof data), 0);
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
}

TEST(WriteFully, PipeReceivesEverythingDespiteShortWrites)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Far more than a pipe holds, so writes come back short or block.
    std::vector<char> data(1 << 20);
    // The pattern repeats only every 256 bytes, so lost or misplaced pieces are likely to show in
    // the comparison.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i * 7);
    std::vector<char> received(data.size());
    // The reader has to run alongside: with nobody emptying the pipe, the write below would block
    // for good.
    std::thread reader([&] {
        EXPECT_EQ(read_fully(ends[0], received.data(), received.size()),
                  static_cast<ptrdiff_t>(received.size()));
    });
    EXPECT_EQ(write_fully(ends[1], data.data(), data.size()), static_cast<ptrdiff_t>(data.size()));
    reader.join();
    EXPECT_TRUE(received == data);
    close(ends[0]);
    close(ends[1]);
}

// Exit statuses of the full-file-system child.
enum { full_ok = 0, full_wrong = 1, full_cannot_mount = 20 };

// In a private mount namespace, fills a 64 KiB tmpfs mounted on `directory`
// and checks what write_fully reports.
int fill_small_file_system(const char *directory)
{
    // A new namespace starts with the sharing of the old one. Making the mounts private keeps the
    // tmpfs from appearing in the parent's namespace.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return full_cannot_mount;
    if (mount("fill-test", directory, "tmpfs", 0, "size=64k") != 0)
        return full_cannot_mount;
    std::string file = std::string(directory) + "/filler";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0)
        return full_wrong;
    std::vector<char> data(1 << 20, 'x');
    errno = 0;
    ptrdiff_t written = write_fully(fd, data.data(), data.size());
    // Saved at once, because close and umount may change errno.
    int reported = errno;
    close(fd);
    umount(directory);
    // The file system holds less than the 1 MiB offered, so the count must lie strictly between 0
    // and the full size.
    if (written <= 0 || written >= static_cast<ptrdiff_t>(data.size()) || reported != ENOSPC)
        return full_wrong;
    return full_ok;
}

// The scratch directory goes also when an assertion ends the test early.
struct WriteFullyOnSmallFileSystem : ScratchDirectoryTest {
};

TEST_F(WriteFullyOnSmallFileSystem, FullFileSystemGivesTheCountWrittenAndENOSPC)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    std::string mount_point = path("mnt");
    ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child has to leave by _exit; returning would carry on the test run in a second process.
    if (child == 0)
        _exit(fill_small_file_system(mount_point.c_str()));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The mount lived only in the child's namespace.
    EXPECT_EQ(rmdir(mount_point.c_str()), 0);
    ASSERT_TRUE(WIFEXITED(status));
    // A status of its own keeps a machine that forbids the mount apart from a wrong result.
    if (WEXITSTATUS(status) == full_cannot_mount)
        GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), full_ok);
}

} // namespace
