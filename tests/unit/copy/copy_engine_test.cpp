// The engine's face: the start of a run and the copy of one source, with
// what it hands back about the file it made.
#include "copy/copy_engine.h"

#include "copy_test_support.h"
#include "file_tree.h"
#include "fs/same_entry.h"

#include <gmock/gmock-matchers.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>

using namespace copy_test;

namespace
{

TEST(CopyEngine, StartsARunWithInstallsValuesAndNoRefusedClones)
{
    cp_options options;
    // Fills the record with junk so that a field the start forgets does not pass by happening to
    // be zero.
    memset(&options, 0xA5, sizeof options);
    start_copy_engine(&options);
    cp_options expected;
    init_copy_options(&expected);
    EXPECT_EQ(options.backup_type, expected.backup_type);
    EXPECT_EQ(options.sparse_mode, expected.sparse_mode);
    EXPECT_EQ(options.new_file_mode, expected.new_file_mode);
    EXPECT_EQ(options.reflink_mode, expected.reflink_mode);
    EXPECT_FALSE(options.hard_link || options.symbolic_link || options.keep_source_times ||
                 options.report_actions || options.report_copy_method);
    EXPECT_EQ(options.created_files, nullptr);
    // Must stop the test on null, since the next line reads through the pointer.
    ASSERT_NE(options.refused_clones, nullptr);
    EXPECT_EQ(options.refused_clones->used, 0);
    // A run keeps the table until it exits; the test gives it back.
    free(options.refused_clones);
}

using CopyToDestination = ScratchDirectoryTest;

// One copy and what it says of its times.
struct times_case {
    const char *what;
    const char *source; // relative to the scratch directory, or absolute
    bool keep_source_times;
    // The expected times_settled: true only for a regular source whose times were asked for.
    bool settled;
};

TEST_F(CopyToDestination, SaysWhetherTheCopyCarriesTheSourcesTimesForGood)
{
    ASSERT_TRUE(make_file(path("file"), "data\n"));
    const struct timespec times[2] = {{1000000000, 111}, {1100000000, 222}};
    ASSERT_EQ(utimensat(AT_FDCWD, path("file").c_str(), times, 0), 0);
    const times_case cases[] = {
        {"a regular file, times kept", "file", true, true},
        {"a regular file, times not asked for", "file", false, false},
        {"a device, times kept", "/dev/null", true, false},
        {"a device, times not asked for", "/dev/null", false, false},
    };
    for (const times_case &row : cases) {
        SCOPED_TRACE(row.what);
        // Removed so that each row creates its destination anew instead of meeting the copy of the
        // row before.
        unlink(path("dest").c_str());
        cp_options options = install_options(false, row.keep_source_times);
        std::string source = row.source[0] == '/' ? row.source : path(row.source);
        std::string dest_name = path("dest");
        const destination dest = destination_at(dest_name.c_str(), root_fd, "dest");
        made_copy made;
        // Starts as the opposite of the expected answer, so a call that never writes the field
        // fails in every row.
        made.times_settled = !row.settled;
        ASSERT_TRUE(copy_to_destination(source.c_str(), &dest, &options, &made));
        EXPECT_EQ(made.times_settled, row.settled);
        EXPECT_EQ(made.backup, nullptr);
        // The status handed back is the new file's.
        struct stat now = status_of(dest_name);
        // Comparing inodes ties the status to the file now under the name, not to the source.
        EXPECT_TRUE(same_inode(&made.status, &now));
        // Holds for the device rows too: copying /dev/null makes an ordinary file, not another
        // device.
        EXPECT_TRUE(S_ISREG(made.status.st_mode));
        if (row.settled) {
            EXPECT_EQ(now.st_mtim.tv_sec, times[1].tv_sec);
            EXPECT_EQ(now.st_mtim.tv_nsec, times[1].tv_nsec);
        }
    }
}

// What is under the name when the caller fails the copy, and what stays.
struct unbackup_case {
    const char *what;
    const char *put_there; // a file another process put under the name, or null
    // The whole directory afterwards, one "name=mode content" entry for each file.
    std::vector<std::string> tree;
};

// Follows a caller that fails after a successful copy: it removes the copy, asks for the backup to
// be put back and then releases the record. The backup may return only if nobody has taken the
// name meanwhile.
TEST_F(CopyToDestination, HandsBackTheBackupWhichGoesBackOnlyUnderAFreeName)
{
    ASSERT_TRUE(make_file(path("file"), "new"));
    const unbackup_case cases[] = {
        {.what = "the caller removed the copy",
         .put_there = nullptr,
         .tree = {"dest=644 old", "file=644 new"}},
        {.what = "someone else's file took the name",
         .put_there = "theirs",
         .tree = {"dest=644 theirs", "dest~=644 old", "file=644 new"}},
    };
    for (const unbackup_case &row : cases) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(make_file(path("dest"), "old"));
        cp_options options = install_options(false);
        // Makes the copy move the old "dest" to "dest~" before the new file takes its name.
        options.backup_type = simple_backups;
        std::string dest_name = path("dest");
        const destination dest = destination_at(dest_name.c_str(), root_fd, "dest");
        made_copy made;
        ASSERT_TRUE(copy_to_destination(path("file").c_str(), &dest, &options, &made));
        ASSERT_NE(made.backup, nullptr);
        EXPECT_STREQ(made.backup, "dest~");
        // The backup field is relative to the destination's directory, while this one holds the
        // full path for messages.
        EXPECT_EQ(made.printed_backup, path("dest~"));
        // The copy itself would occupy the name and block the restore, so it has to go first.
        ASSERT_EQ(unlink(dest_name.c_str()), 0);
        if (row.put_there) {
            ASSERT_TRUE(make_file(dest_name, row.put_there));
        }
        testing::internal::CaptureStderr();
        // With the name free, "dest~" becomes "dest" again. With "theirs" in the way the call
        // reports EEXIST and leaves both files alone, so neither content is lost.
        restore_made_backup(&dest, &made, &options);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, row.put_there
                            ? diagnostic("cannot un-backup " + quoted_name(dest_name), EEXIST)
                            : "");
        // Clears the record only: in the second row "dest~" is still on disk in the tree compared
        // below.
        release_made_copy(&made);
        EXPECT_EQ(made.backup, nullptr);
        EXPECT_EQ(tree_of(root_fd), row.tree);
        // Only the second row leaves a backup behind, so the result is not checked.
        unlink(path("dest~").c_str());
    }
}

// The empty name becomes ".", so the copy finds a directory in its way and refuses. The message
// still shows the name the user would know, with its trailing slash, and not the dot.
TEST_F(CopyToDestination, AnEmptyRelativeNameIsTheDirectoryItself)
{
    ASSERT_TRUE(make_file(path("file"), "data\n"));
    cp_options options = install_options(false);
    std::string dest_name = root + "/";
    const destination dest = destination_at(dest_name.c_str(), root_fd, "");
    EXPECT_STREQ(dest.relative, ".");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(copy_to_destination(path("file").c_str(), &dest, &options));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              diagnostic("cannot overwrite directory " + quoted_name(dest_name) +
                         " with non-directory " + quoted_name(path("file"))));
}

using CopyToDestinationDeathTest = ScratchDirectoryTest;

// The suite name ends in DeathTest because GoogleTest runs such suites before the others.
TEST_F(CopyToDestinationDeathTest, ChecksTheRecordBeforeTouchingAnyFile)
{
    cp_options options;
    init_copy_options(&options);
    // The two flags contradict each other. The source is missing as well, so a run that looked at
    // files first would meet that error instead of the assertion.
    options.hard_link = options.symbolic_link = true;
    std::string source = path("missing");
    std::string dest_name = path("dest");
    const destination dest = destination_at(dest_name.c_str(), AT_FDCWD, dest_name.c_str());
    // Only the end of the message is matched, because the program, file and line before it vary.
    // The abort needs a build with assertions enabled.
    EXPECT_EXIT(copy_to_destination(source.c_str(), &dest, &options),
                testing::KilledBySignal(SIGABRT),
                testing::HasSubstr("Assertion `!(co->hard_link && co->symbolic_link)' failed.\n"));
    // The child works on the same file system, so a destination it had created before aborting
    // would be visible here.
    struct stat status;
    EXPECT_NE(lstat(dest_name.c_str(), &status), 0);
    EXPECT_EQ(tree_of(root_fd), std::vector<std::string>{});
}

} // namespace
