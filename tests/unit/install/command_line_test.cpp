/*
 * Feeds argument lists to resolve_command_line and checks the install_run record it fills, or the
 * message with which it ends the process. The fixture enters a scratch directory holding "dir" and
 * "file", since what the last operand names on disk helps decide the form. Each resolve call first
 * releases what the previous one left and starts from a fresh record, so one test can try many
 * command lines in a row. Refusals exit, so they run as death tests in a child process.
 */
#include "install/command_line.h"

#include "copy/backup_names.h"
#include "core/diagnostics.h"
#include "file_tree.h"
#include "options/option_parsing.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// Where a resolved target directory is.
enum handle_kind { no_target, working_directory, opened, missing };

// `operand_count` leaves out the operand taken as the target. `target_name` is compared only when
// `handle` is not no_target, so those rows give nullptr.
struct form_case {
    std::vector<const char *> arguments;
    command_form form;
    int operand_count;
    const char *first_operand;
    const char *target_name;
    handle_kind handle;
};

// `words` owns the argument strings until the next resolve or TearDown, so a test can still read
// operands and names through `run` after resolve returns.
struct CommandLine : ScratchDirectoryTest {
    install_run run = {};
    std::vector<char *> words;

    void SetUp() override
    {
        ScratchDirectoryTest::SetUp();
        enter_root();
        record_display_name("install");
        // No target directory is open yet.
        run.command.target.handle = target_directory_missing;
        ASSERT_EQ(mkdir("dir", 0755), 0);
        ASSERT_TRUE(make_file("file"));
        // Settings inherited from the runner would change the answers: with VERSION_CONTROL=t, a
        // plain -b gives numbered backups.
        unsetenv("VERSION_CONTROL");
        unsetenv("SIMPLE_BACKUP_SUFFIX");
        unsetenv("POSIXLY_CORRECT");
    }

    // The handle into the scratch tree is closed before the base class tears the tree down.
    void TearDown() override
    {
        release();
        ScratchDirectoryTest::TearDown();
    }

    void release()
    {
        // AT_FDCWD and -1 are both negative, so only a descriptor that was really opened is
        // closed. Setting the handle to -1 afterwards keeps a second call from closing it again.
        if (run.command.target.handle >= 0)
            close(run.command.target.handle);
        run.command.target.handle = -1;
        for (char *word : words)
            free(word);
        words.clear();
    }

    // Resolves "install ARGUMENTS..." from a fresh start.
    void resolve(const std::vector<const char *> &arguments)
    {
        release();
        // The words are copied because an argument vector holds writable strings and the literals
        // are not. An option parser may reorder the pointers in `words`; release still frees each
        // of them once.
        words.push_back(strdup("install"));
        for (const char *argument : arguments)
            words.push_back(strdup(argument));
        // An argument vector ends in a null pointer that the count leaves out: for {"src", "new"}
        // there are four pointers and the count is 3.
        words.push_back(nullptr);
        run = install_run{};
        init_copy_options(&run.copy);
        // By the GNU getopt convention, 0 makes the scan start over; otherwise a second resolve
        // would go on from where the last one stopped.
        drovik::optind = 0;
        resolve_command_line(static_cast<int>(words.size() - 1), words.data(), &run);
    }
};

handle_kind kind_of(int handle)
{
    if (handle == AT_FDCWD)
        return working_directory;
    if (handle == -1)
        return missing;
    return opened;
}

// The row with "dir/" ends with two operands, "a" and "b": -v is taken out from between them and
// the last word becomes the target. Spellings of the working directory such as ".//./" give
// AT_FDCWD instead of a new descriptor. With -D, a target that does not exist is accepted and left
// missing.
TEST_F(CommandLine, OperandsDecideTheFormAndTheTarget)
{
    const form_case cases[] = {
        {{"src", "new"}, one_file_form, 2, "src", nullptr, no_target},
        {{"src", "file"}, one_file_form, 2, "src", nullptr, no_target},
        {{"-T", "src", "dir"}, one_file_form, 2, "src", nullptr, no_target},
        {{"src", "dir"}, into_directory_form, 1, "src", "dir", opened},
        {{"a", "-v", "b", "dir/"}, into_directory_form, 2, "a", "dir/", opened},
        {{"a", "b", "."}, into_directory_form, 2, "a", ".", working_directory},
        {{"a", ".//./"}, into_directory_form, 1, "a", ".//./", working_directory},
        {{"-t", "dir", "a", "b"}, into_directory_form, 2, "a", "dir", opened},
        {{"-tdir", "a"}, into_directory_form, 1, "a", "dir", opened},
        {{"-t", "./", "a"}, into_directory_form, 1, "a", "./", working_directory},
        {{"-D", "-t", "new/sub", "a"}, into_directory_form, 1, "a", "new/sub", missing},
        {{"-d", "x", "y", "dir"}, directories_form, 3, "x", nullptr, no_target},
        {{"-d", "-T", "x", "y"}, directories_form, 2, "x", nullptr, no_target},
        {{"--", "-v", "dir"}, into_directory_form, 1, "-v", "dir", opened},
    };
    for (const form_case &row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        resolve(row.arguments);
        EXPECT_EQ(run.command.form, row.form);
        // A wrong count ends the test here, before operands[0] is read from a list that may be
        // empty.
        ASSERT_EQ(run.command.operand_count, row.operand_count);
        EXPECT_STREQ(run.command.operands[0], row.first_operand);
        if (row.handle == no_target)
            continue;
        EXPECT_STREQ(run.command.target.name, row.target_name);
        EXPECT_EQ(kind_of(run.command.target.handle), row.handle);
    }
}

// One mode string gives two results. "a+X" starts from no permissions, so a file gets 0 while a
// directory gets 0111. When -m is repeated the last one replaces the earlier: the result is 04755.
TEST_F(CommandLine, TheModeIsAppliedOnceForFilesAndOnceForDirectories)
{
    resolve({"src", "dest"});
    EXPECT_EQ(run.settings.installed_mode, 0755u);
    EXPECT_EQ(run.settings.made_dir_mode, 0755u);
    EXPECT_EQ(run.settings.made_dir_mode_bits, 07777u);
    resolve({"-m", "644", "src", "dest"});
    EXPECT_EQ(run.settings.installed_mode, 0644u);
    EXPECT_EQ(run.settings.made_dir_mode, 0644u);
    // X gives execute to a directory, and to a file only when it has one.
    resolve({"--mode=a+X", "src", "dest"});
    EXPECT_EQ(run.settings.installed_mode, 0u);
    EXPECT_EQ(run.settings.made_dir_mode, 0111u);
    resolve({"-m", "u=rwx,g=rx", "-m", "4755", "src", "dest"});
    EXPECT_EQ(run.settings.installed_mode, 04755u);
}

TEST_F(CommandLine, OptionsReachTheCopyRecordAndTheSettings)
{
    resolve({"src", "dest"});
    EXPECT_EQ(run.copy.backup_type, no_backups);
    EXPECT_FALSE(run.copy.report_actions || run.copy.report_copy_method ||
                 run.copy.keep_source_times);
    EXPECT_EQ(run.settings.wanted_uid, unchanged_owner);
    EXPECT_EQ(run.settings.wanted_gid, unchanged_group);
    EXPECT_STREQ(run.settings.strip_command, "strip");

    resolve({"--debug", "-p", "-s", "--strip-program=./mine", "src", "dest"});
    EXPECT_TRUE(run.copy.report_actions && run.copy.report_copy_method);
    EXPECT_TRUE(run.copy.keep_source_times && run.settings.strip_after_copy);
    EXPECT_STREQ(run.settings.strip_command, "./mine");
    // The name given with --strip-program is freed by the test, and before the next resolve
    // overwrites the only pointer to it. The default "strip" above is not freed.
    free(const_cast<char *>(run.settings.strip_command));

    resolve({"-v", "-c", "-Z", "src", "dest"});
    EXPECT_TRUE(run.copy.report_actions);
    EXPECT_FALSE(run.copy.report_copy_method);
}

// VERSION_CONTROL matters only once a backup is requested. A type given with --backup beats it,
// and a later bare -b does not undo that type. -S alone is a request too. The last resolve shows
// that ".old" does not outlast its own command line.
TEST_F(CommandLine, BackupsAreResolvedOnlyWhenRequested)
{
    setenv("VERSION_CONTROL", "t", 1);
    resolve({"src", "dest"});
    EXPECT_EQ(run.copy.backup_type, no_backups);
    resolve({"-b", "src", "dest"});
    EXPECT_EQ(run.copy.backup_type, numbered_backups);
    resolve({"--backup=simple", "-b", "src", "dest"});
    EXPECT_EQ(run.copy.backup_type, simple_backups);
    unsetenv("VERSION_CONTROL");
    resolve({"-S", ".old", "src", "dest"});
    EXPECT_EQ(run.copy.backup_type, numbered_existing_backups);
    EXPECT_STREQ(run.copy.backup_suffix, ".old");
    resolve({"src", "dest"});
    EXPECT_STREQ(run.copy.backup_suffix, "~");
}

TEST_F(CommandLine, OwnersAndGroupsAreNamesOrNumbers)
{
    // A user name is looked up before the text is read as a number, so such a user would change
    // the answer. Otherwise 0x10 is hexadecimal and 020 octal, both 16.
    if (getpwnam("0x10"))
        GTEST_SKIP() << "a user is named 0x10";
    resolve({"-o", "0x10", "-g", "020", "src", "dest"});
    EXPECT_EQ(run.settings.wanted_uid, 16u);
    EXPECT_EQ(run.settings.wanted_gid, 16u);
    resolve({"--owner=root", "--group=root", "src", "dest"});
    EXPECT_EQ(run.settings.wanted_uid, 0u);
    EXPECT_EQ(run.settings.wanted_gid, 0u);
}

struct refusal_case {
    std::vector<const char *> arguments;
    const char *message;
};

using CommandLineDeathTest = CommandLine;

// Most rows hold several mistakes, and the message shows which check comes first: a missing target
// before a bad mode, a bad mode before an unknown user, an unknown user before an unknown group.
// Reordering the checks in resolve_command_line breaks these rows.
TEST_F(CommandLineDeathTest, TheFirstFailingCheckEndsTheRun)
{
    const refusal_case cases[] = {
        {{"-d", "-s", "-t", "dir", "--backup=bogus", "x"},
         ": the strip option may not be used when installing a directory\n$"},
        {{"--backup=bogus", "src"}, "invalid argument"},
        {{"-m", "bad", "src", "other", "missing"}, "target 'missing': No such file"},
        {{"-m", "bad", "-o", "no such user", "src", "dest"}, ": invalid mode 'bad'\n$"},
        {{"-C", "-s", "-o", "no such user", "src", "dest"},
         "mutually exclusive\nTry 'install --help' for more information.\n$"},
        {{"-o", "no such user", "-g", "no such group", "src", "dest"},
         ": invalid user 'no such user'\n$"},
        {{"-T", "-t", "dir", "a", "b", "c"}, "cannot combine --target-directory"},
        {{"-t", "file", "-T", "a"}, "cannot combine --target-directory"},
    };
    for (const refusal_case &row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.arguments));
        // The statement runs in a child, so its exit leaves this process and its `run` ready for
        // the next row. The message is a regular expression searched for in the child's standard
        // error; one ending in "\n$" also demands that nothing follows it.
        EXPECT_EXIT(resolve(row.arguments), testing::ExitedWithCode(1), row.message);
    }
}

} // namespace
