// The attributes the copy engine gives a destination: its fixed permission
// bits and, on request, the source's times.
#include "copy/copy_attributes.h"

#include "copy/file_pair.h"
#include "copy_test_support.h"
#include "file_tree.h"

#include <gtest/gtest.h>

#include <time.h>

using namespace copy_test;

namespace
{

using CopyAttributes = ScratchDirectoryTest;

// No file is called "another name", so success shows that the name serves messages only and the
// descriptor decides which file changes.
TEST_F(CopyAttributes, SetsTheModeThroughTheDescriptor)
{
    ASSERT_TRUE(make_file(path("file"), "x", 0755));
    int fd = open(path("file").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(set_mode_or_report("another name", fd, 0600), 0);
    EXPECT_EQ(status_of(path("file")).st_mode & 07777, 0600u);
    close(fd);
}

TEST_F(CopyAttributes, ReportsAModeThatCannotBeSet)
{
    // The name "absent" has no file behind it, so EBADF instead of ENOENT shows that even a
    // negative descriptor is not replaced by a lookup of the name.
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_mode_or_report("dest file", 9999, 0600), -1);
    EXPECT_EQ(set_mode_or_report(path("absent").c_str(), -1, 0600), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              diagnostic("setting permissions for 'dest file'", EBADF) +
                  diagnostic("setting permissions for '" + path("absent") + "'", EBADF));
}

// One application of the engine's attributes.
struct attributes_case {
    const char *name;
    bool keep_source_times;
    long nanoseconds; // of the source's times; out of range makes them unsettable
    bool bad_descriptor;
    // Stays true when only the times fail: that is reported but does not fail the copy, whereas a
    // refused mode does.
    bool expected_ok;
    const char *expected_message; // "" for none; the destination name follows
    int expected_error;
    // The mode the destination's status shows the engine, when not the
    // file's own (0444): 0600 says no change is needed.
    mode_t status_mode = 0;
};

TEST_F(CopyAttributes, KeepsTimesOnRequestAndAlwaysSetsTheMode)
{
    // Nanoseconds must lie below 1000000000, so 2000000000 draws EINVAL from the kernel. In the
    // last row 0100600 is the regular file type plus the mode 0600.
    const attributes_case cases[] = {
        {"times kept", true, 123456789, false, true, "", 0},
        {"times not asked for", false, 123456789, false, true, "", 0},
        {"times refused", true, 2000000000, false, true, "preserving times for", EINVAL},
        {"mode refused", false, 123456789, true, false, "setting permissions for", EBADF},
        // No change is even tried: the bad descriptor is never used.
        {"mode already in place", false, 123456789, true, true, "", 0, 0100600},
    };
    for (const attributes_case &row : cases) {
        SCOPED_TRACE(row.name);
        // The row before left the file with mode 0600 and perhaps the source's times, so each row
        // starts from a new one. On the first row there is nothing to remove, hence the unchecked
        // result.
        unlink(path("dest").c_str());
        ASSERT_TRUE(make_file(path("dest"), "data", 0444));
        struct stat before = status_of(path("dest"));
        // Reading is all that mode 0444 promises the owner, and it is enough: changing mode and
        // times through a descriptor needs ownership, not write access.
        int fd = open(path("dest").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The mode stays zero here, so the 0600 expected below cannot have come from the source.
        // The two times differ so that swapping them would show.
        struct stat source = {};
        source.st_atim = {1000000000, row.nanoseconds};
        source.st_mtim = {1200000000, row.nanoseconds};
        cp_options options = install_options(false, row.keep_source_times);
        testing::internal::CaptureStderr();
        struct stat shown = before;
        // Changes only what the engine is told, not the file, which keeps 0444 on disk.
        if (row.status_mode)
            shown.st_mode = row.status_mode;
        const std::string dest_name = path("dest");
        const file_pair files = {
            .source_fd = -1, // only its status is read
            .source_name = "source",
            .source_status = &source,
            .dest_fd = row.bad_descriptor ? 9999 : fd,
            .dest_status = &shown,
            .dest = {.name = dest_name.c_str(), .dir_fd = root_fd, .relative = "dest"},
        };
        bool ok = apply_engine_attributes(&files, &options);
        std::string err = testing::internal::GetCapturedStderr();
        close(fd);
        EXPECT_EQ(ok, row.expected_ok);
        std::string message = std::string(row.expected_message) + " '" + path("dest") + "'";
        EXPECT_EQ(err, *row.expected_message ? diagnostic(message, row.expected_error) : "");
        struct stat after = status_of(path("dest"));
        // With the bad descriptor the file keeps 0444 even in the row that succeeds, because there
        // the engine trusted the status it was shown.
        EXPECT_EQ(after.st_mode & 07777, row.bad_descriptor ? 0444u : 0600u);
        // The row with refused times asks for them but expects a message, so it counts as not
        // kept: both times must be as before, though the mode is still set.
        bool kept = row.keep_source_times && row.expected_message[0] == '\0';
        EXPECT_EQ(after.st_mtim.tv_sec, kept ? 1200000000 : before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, kept ? 123456789 : before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_atim.tv_sec, kept ? 1000000000 : before.st_atim.tv_sec);
        EXPECT_EQ(after.st_atim.tv_nsec, kept ? 123456789 : before.st_atim.tv_nsec);
    }
}

TEST_F(CopyAttributes, GivesACopyTheOwnersBitsWhateverTheSourceAndTheMask)
{
    ASSERT_TRUE(make_file(path("tool"), "#!/bin/sh\n", 04755));
    // Unlike creation, chmod ignores the umask, so the source certainly has its set-user-ID bit,
    // which the copy must not take over.
    ASSERT_EQ(chmod(path("tool").c_str(), 04755), 0);
    // The access time comes first and the modification time second, as utimensat expects.
    const struct timespec source_times[2] = {{1000000000, 111}, {1100000000, 222}};
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "with the source's times" : "with the copy's own times");
        // Each copy reads the source and so may move its access time.
        ASSERT_EQ(utimensat(AT_FDCWD, path("tool").c_str(), source_times, 0), 0);
        std::string relative = keep ? "kept" : "fresh";
        struct timespec started;
        ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &started), 0);
        // The mask leaves 0600 & ~0277 = 0400, so finding 0600 later proves that the mode was set
        // explicitly. It applies to the whole process and is put back right after the copy.
        mode_t old_mask = umask(0277); // creation alone would give 0400
        copy_result result = copy_file(path("tool"), root, relative, install_options(false, keep));
        umask(old_mask);
        EXPECT_TRUE(result.ok) << result.err;
        struct stat copy = status_of(path(relative.c_str()));
        EXPECT_EQ(copy.st_mode & 07777, 0600u);
        EXPECT_EQ(copy.st_uid, geteuid());
        if (keep) {
            EXPECT_EQ(copy.st_mtim.tv_sec, 1100000000);
            EXPECT_EQ(copy.st_mtim.tv_nsec, 222);
            EXPECT_EQ(copy.st_atim.tv_sec, 1000000000);
            EXPECT_EQ(copy.st_atim.tv_nsec, 111);
        } else {
            // File times may come from a coarser clock that lags slightly behind clock_gettime,
            // hence the second of slack. The source's time, years older, would still fail.
            EXPECT_GE(copy.st_mtim.tv_sec, started.tv_sec - 1);
        }
    }
}

} // namespace
