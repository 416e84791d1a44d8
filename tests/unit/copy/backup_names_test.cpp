/*
 * Moves files and directories aside with rename_to_backup and checks the name picked, the content
 * moved, the untouched neighbours and, on failure, errno. Most tests run on three kinds of file
 * system through the BackupNames fixture; table-driven ones build a numbered directory per case,
 * fill it, make one call and compare the listing with the expected set. Two allocation hooks share
 * a static countdown with the out-of-memory test, which arms it just before a call and disarms it
 * just after. The permission test works in a child process and reports through its exit code, and
 * the last test mounts a file system of its own.
 */
#include "copy/backup_names.h"

#include "backup_test_directory.h"
#include "copy/backup_scan.h"

#include <errno.h>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

// Allocation seam of the backup code: counts down to a failure when a test
// asks for one, and is plain malloc and realloc otherwise.
static int allocations_before_failure = -1;

// Negative means off. Otherwise the value is the number of allocations that still succeed: from 1,
// the first call returns false and leaves 0, the second returns true and leaves -1. The failure
// therefore happens once and switches itself off.
static bool allocation_fails()
{
    if (allocations_before_failure < 0)
        return false;
    return allocations_before_failure-- == 0;
}

// Kept outside the unnamed namespace, as is the realloc hook, so that both have external linkage
// and code in another translation unit can link to them.
void *backup_name_alloc(size_t size)
{
    return allocation_fails() ? nullptr : malloc(size);
}

// A simulated failure leaves the old block allocated and unchanged, as a failing realloc does, so
// the caller still has to free it.
void *backup_name_realloc(void *block, size_t size)
{
    return allocation_fails() ? nullptr : realloc(block, size);
}

namespace
{

using backup_test::directory_names;
using backup_test::DirectoryOnFileSystem;
using backup_test::tilde;

// Differs from whatever old_content returns, so reading a backup tells the file just moved from
// one that was there before.
const char current_content[] = "current";

// What a pre-existing name holds, so that a replaced one is noticed.
std::string old_content(const std::string &name)
{
    return "old:" + name;
}

// One row of the naming table. The names in existing and expected carry no directory part; the
// test puts the directory in front of them, so "sub/" with "foo.~1~" becomes "sub/foo.~1~".
struct backup_case {
    const char *description;
    backup_kind type;
    const char *directory;             // directory part of the file's name, "" for none
    std::vector<std::string> existing; // names beside foo in that directory
    std::string expected;              // the backup's final component
};

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name comes back. With
// one, "sub/foo.~1~" gives "foo.~1~".
std::string final_name(const std::string &name)
{
    return name.substr(name.rfind('/') + 1);
}

// Numbers are handled as text here because 25 or 248 digits fit no built-in integer type. Adding
// one to a run of nines carries through to the front and lengthens the name by a byte.
std::string nines(size_t count)
{
    return std::string(count, '9');
}

// With 248 digits the name is 5 + 248 + 1 = 254 bytes long, so its successor with 249 digits is
// exactly 255 bytes.
std::string numbered(const std::string &number)
{
    return "foo.~" + number + "~";
}

// Adds to the file system fixture a disarmed allocation countdown and one directory per case. The
// countdown is static and outlives a test object, so it is reset before each test.
struct BackupNames : DirectoryOnFileSystem {
    void SetUp() override
    {
        DirectoryOnFileSystem::SetUp();
        allocations_before_failure = -1;
    }

    // Makes a fresh directory for one case and returns its descriptor.
    int case_directory(int number)
    {
        // The number must be new within a test, or mkdirat fails with EEXIST. Checks here are
        // EXPECT because ASSERT cannot be used in a function that returns a value; callers assert
        // on the descriptor instead, and close it.
        std::string name = "case" + std::to_string(number);
        EXPECT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        // Every case directory holds "sub", so listings of the case directory itself have to
        // expect it.
        EXPECT_EQ(mkdirat(fd, (name + "/sub").c_str(), 0755), 0);
        return openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
};

TEST_P(BackupNames, EachKindPicksItsNameAndMovesTheFile)
{
    // Rows pair a rule with the names that could break it. For instance, with 199, 1000 and 999
    // present the answer is 1001, while comparing as text would rank 999 highest and lead to 1000,
    // which is taken.
    const backup_case cases[] = {
        {"simple", simple_backups, "", {}, "foo~"},
        {"simple replaces the old simple backup", simple_backups, "", {"foo~"}, "foo~"},
        {"simple ignores numbered backups", simple_backups, "", {"foo.~1~"}, "foo~"},
        {"simple in a subdirectory", simple_backups, "sub/", {}, "foo~"},
        {"simple after doubled slashes", simple_backups, "sub//", {}, "foo~"},
        {"simple after a dot", simple_backups, "./", {}, "foo~"},
        {"existing without numbered backups", numbered_existing_backups, "", {}, "foo~"},
        {"existing replaces the simple backup", numbered_existing_backups, "", {"foo~"}, "foo~"},
        {"existing with a numbered backup", numbered_existing_backups, "", {"foo.~2~"}, "foo.~3~"},
        {"existing counts no malformed number",
         numbered_existing_backups,
         "",
         {"foo.~0~", "foo.~01~"},
         "foo~"},
        {"existing in a subdirectory", numbered_existing_backups, "sub/", {"foo.~1~"}, "foo.~2~"},
        {"numbered, the first", numbered_backups, "", {}, "foo.~1~"},
        {"numbered leaves the simple backup", numbered_backups, "", {"foo~"}, "foo.~1~"},
        {"numbered above a gap", numbered_backups, "", {"foo.~1~", "foo.~3~"}, "foo.~4~"},
        {"numbered after 9", numbered_backups, "", {"foo.~9~"}, "foo.~10~"},
        {"numbered after 99", numbered_backups, "", {"foo.~99~"}, "foo.~100~"},
        {"numbered compares numbers, not texts",
         numbered_backups,
         "",
         {"foo.~12~", "foo.~9~"},
         "foo.~13~"},
        {"numbered after mixed lengths",
         numbered_backups,
         "",
         {"foo.~199~", "foo.~1000~", "foo.~999~"},
         "foo.~1001~"},
        {"numbered after 25 nines",
         numbered_backups,
         "",
         {numbered(nines(25))},
         numbered("1" + std::string(25, '0'))},
        {"numbered after 248 nines",
         numbered_backups,
         "",
         {numbered(nines(248))},
         numbered("1" + std::string(248, '0'))},
        {"numbered in a subdirectory", numbered_backups, "sub/", {"foo.~5~"}, "foo.~6~"},
        {"numbered after a dot", numbered_backups, "./", {"foo.~5~"}, "foo.~6~"},
        {"numbered counts only well-formed names of this file",
         numbered_backups,
         "",
         {"foo.~0~", "foo.~01~", "foo.~~", "foo.~1~x", "foo.~1", "fo.~5~", "xfoo.~7~", "foo.~1a~",
          "foo.~5~.~6~", "foo~.~8~", "foo.~-1~", "foo.~ 3~", "foo.~3~~"},
         "foo.~1~"},
    };
    int number = 0;
    for (const backup_case &c : cases) {
        SCOPED_TRACE(c.description);
        int case_fd = case_directory(number++);
        ASSERT_GE(case_fd, 0);
        // An empty directory part serves as a prefix for names but cannot be listed, so the
        // listing uses "." in its place.
        std::string directory = *c.directory ? c.directory : ".";
        for (const std::string &name : c.existing)
            ASSERT_TRUE(make_file(case_fd, c.directory + name, old_content(name))) << name;
        std::string file = std::string(c.directory) + "foo";
        ASSERT_TRUE(make_file(case_fd, file, current_content));
        // Taken after the setup and right before the call, so a different value afterwards means
        // the call left a descriptor open or closed one.
        int lowest = lowest_free_fd();

        char *backup = rename_to_backup(case_fd, file.c_str(), c.type, tilde);

        ASSERT_NE(backup, nullptr) << strerror(errno);
        EXPECT_EQ(lowest_free_fd(), lowest);
        // The directory part must come back as it was given: "sub//foo" yields "sub//foo~", with
        // both slashes.
        EXPECT_EQ(std::string(backup), c.directory + c.expected);
        EXPECT_EQ(read_file(case_fd, backup), current_content);
        // foo itself is left out because it has been moved. When the backup replaces an old one,
        // as with "foo~", the insert adds nothing and the set still holds that name once.
        std::set<std::string> expected_names(c.existing.begin(), c.existing.end());
        expected_names.insert(c.expected);
        // "sub" shows up only when the case directory itself is listed, through "." or "./"; for
        // "sub/" and "sub//" the listing is of its inside.
        if (directory.rfind("sub", 0) != 0)
            expected_names.insert("sub");
        EXPECT_EQ(directory_names(case_fd, directory), expected_names);
        for (const std::string &name : c.existing) {
            // A replaced backup has already been checked to hold the current content; the other
            // old names must keep their own.
            if (name != c.expected) {
                EXPECT_EQ(read_file(case_fd, c.directory + name), old_content(name)) << name;
            }
        }
        // The returned name belongs to the caller and comes from malloc or realloc through the
        // hooks, so free releases it.
        free(backup);
        close(case_fd);
    }
}

TEST_P(BackupNames, TrailingSlashesOfADirectoryNeverReachTheBackupName)
{
    // The slashes must go before the suffix is added: "sub/foo/" with "~" merely appended would
    // name an entry inside the directory being moved.
    const struct {
        const char *file;
        backup_kind type;
        const char *expected;
    } cases[] = {
        {"sub/foo/", simple_backups, "sub/foo~"},
        {"sub/foo//", numbered_existing_backups, "sub/foo~"},
        {"sub/foo/", numbered_backups, "sub/foo.~1~"},
    };
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        int case_fd = case_directory(number++);
        ASSERT_GE(case_fd, 0);
        ASSERT_EQ(mkdirat(case_fd, "sub/foo", 0755), 0);
        // A file inside shows that the directory moved with its contents, and was not just created
        // anew under the backup name.
        ASSERT_TRUE(make_file(case_fd, "sub/foo/inside", current_content));
        char *backup = rename_to_backup(case_fd, c.file, c.type, tilde);
        ASSERT_NE(backup, nullptr) << strerror(errno);
        EXPECT_STREQ(backup, c.expected);
        EXPECT_EQ(read_file(case_fd, std::string(c.expected) + "/inside"), current_content);
        EXPECT_EQ(directory_names(case_fd, "sub"), std::set<std::string>{final_name(c.expected)});
        free(backup);
        close(case_fd);
    }
}

TEST_P(BackupNames, AFileThatIsNotThereOrNotADirectoryFailsWithTheRenameError)
{
    // "foo" is a regular file here, so a trailing slash makes the rename fail with ENOTDIR,
    // whereas a missing file or parent gives ENOENT.
    const struct {
        const char *file;
        backup_kind type;
        int error;
    } cases[] = {
        {"gone", simple_backups, ENOENT},           {"gone", numbered_existing_backups, ENOENT},
        {"gone", numbered_backups, ENOENT},         {"sub/gone", numbered_backups, ENOENT},
        {"nowhere/gone", numbered_backups, ENOENT}, {"foo/", simple_backups, ENOTDIR},
        {"foo/", numbered_backups, ENOTDIR},
    };
    // One directory serves all rows, since each call must fail and leave it exactly as it was.
    int case_fd = case_directory(0);
    ASSERT_GE(case_fd, 0);
    ASSERT_TRUE(make_file(case_fd, "foo", current_content));
    ASSERT_TRUE(make_file(case_fd, "foo.~1~", old_content("foo.~1~")));
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as kind " + std::to_string(c.type));
        int lowest = lowest_free_fd();
        // Cleared so that an old value cannot pass for the answer, and checked below before
        // lowest_free_fd makes system calls that could change it.
        errno = 0;
        EXPECT_EQ(rename_to_backup(case_fd, c.file, c.type, tilde), nullptr);
        EXPECT_EQ(errno, c.error) << strerror(errno);
        EXPECT_EQ(lowest_free_fd(), lowest);
        EXPECT_EQ(directory_names(case_fd), (std::set<std::string>{"foo", "foo.~1~", "sub"}));
        EXPECT_EQ(read_file(case_fd, "foo"), current_content);
    }
    close(case_fd);
}

TEST_P(BackupNames, WorksRelativeToTheWorkingDirectory)
{
    // The working directory belongs to the whole process, so a descriptor on the old one is opened
    // first and used to return before the resulting names are checked.
    int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(home, 0);
    ASSERT_EQ(fchdir(fd), 0);
    ASSERT_TRUE(make_file(AT_FDCWD, "foo", current_content));
    ASSERT_TRUE(make_file(AT_FDCWD, "foo.~1~", old_content("foo.~1~")));
    char *numbered_backup = rename_to_backup(AT_FDCWD, "foo", numbered_backups, tilde);
    // The first backup took foo away, so it is made again for the second. The numbered call goes
    // past foo.~1~ to foo.~2~, and the simple one gives foo~.
    ASSERT_TRUE(make_file(AT_FDCWD, "foo", current_content));
    char *simple_backup = rename_to_backup(AT_FDCWD, "foo", simple_backups, tilde);
    EXPECT_EQ(fchdir(home), 0);
    close(home);
    ASSERT_NE(numbered_backup, nullptr);
    ASSERT_NE(simple_backup, nullptr);
    EXPECT_STREQ(numbered_backup, "foo.~2~");
    EXPECT_STREQ(simple_backup, "foo~");
    EXPECT_EQ(directory_names(fd), (std::set<std::string>{"foo.~1~", "foo.~2~", "foo~"}));
    free(numbered_backup);
    free(simple_backup);
}

TEST_P(BackupNames, ASimpleNameEndsInTheSuffixGivenWhateverTheEnvironmentSays)
{
    // The variable names a different suffix from the argument, so a backup ending in ".later"
    // would show that the environment was consulted. It is removed before the checks, because a
    // failed ASSERT would leave it set for later tests.
    ASSERT_EQ(setenv("SIMPLE_BACKUP_SUFFIX", ".later", 1), 0);
    ASSERT_TRUE(make_file(fd, "foo", current_content));
    ASSERT_TRUE(make_file(fd, "bar", current_content));
    // With no numbered backup present this kind falls back to a simple name, so it too must use
    // the given suffix.
    char *existing = rename_to_backup(fd, "foo", numbered_existing_backups, ".old");
    char *simple = rename_to_backup(fd, "bar", simple_backups, ".old");
    unsetenv("SIMPLE_BACKUP_SUFFIX");
    ASSERT_NE(existing, nullptr);
    ASSERT_NE(simple, nullptr);
    EXPECT_STREQ(existing, "foo.old");
    EXPECT_STREQ(simple, "bar.old");
    EXPECT_EQ(read_file(fd, "foo.old"), current_content);
    EXPECT_EQ(directory_names(fd), (std::set<std::string>{"bar.old", "foo.old"}));
    free(existing);
    free(simple);
}

// The expected name is the first kept bytes of the file's name plus expected_suffix: 255 bytes
// with kept 253 and "~" gives 254. A nonzero error means the call must fail, and then these two
// fields are not used.
struct long_name_case {
    const char *description;
    backup_kind type;
    size_t length;                     // of the file's name
    std::vector<std::string> existing; // suffixes of the file's name already there
    const char *expected_suffix;       // of the backup's name, after `kept` bytes of the file's
    size_t kept;
    int error; // when the backup fails
};

TEST_P(BackupNames, NamesTooLongForTheDirectoryAreCutToEndInATilde)
{
    // The limit is 255 bytes. A name of 251 plus ".~1~" is exactly 255 and fits; 252 plus ".~1~"
    // is 256, so "~" replaces the suffix and gives 253. With ".~9~" present, 251 plus ".~10~" is
    // 256 and is shortened likewise. Simple backups are not cut: 255 plus "~" fails.
    const long_name_case cases[] = {
        {"numbered, 255 bytes: cut after 253", numbered_backups, 255, {}, "~", 253, 0},
        {"numbered, 252 bytes: the suffix becomes a tilde", numbered_backups, 252, {}, "~", 252, 0},
        {"numbered, 251 bytes: 255 with the suffix, unchecked",
         numbered_backups,
         251,
         {},
         ".~1~",
         251,
         0},
        {"numbered, a longer number: the suffix becomes a tilde",
         numbered_backups,
         251,
         {".~9~"},
         "~",
         251,
         0},
        {"numbered, the cut name taken: nothing replaced",
         numbered_backups,
         252,
         {"~"},
         "",
         0,
         EEXIST},
        {"existing, 255 bytes: cut after 253", numbered_existing_backups, 255, {}, "~", 253, 0},
        {"existing, 254 bytes: 255 with the tilde",
         numbered_existing_backups,
         254,
         {},
         "~",
         254,
         0},
        {"simple, 254 bytes", simple_backups, 254, {}, "~", 254, 0},
        {"simple, 255 bytes: too long, nothing moved",
         simple_backups,
         255,
         {},
         "",
         0,
         ENAMETOOLONG},
    };
    int number = 0;
    for (const long_name_case &c : cases) {
        SCOPED_TRACE(c.description);
        int case_fd = case_directory(number++);
        ASSERT_GE(case_fd, 0);
        std::string file(c.length, 'a');
        // The names that must all still be there, with nothing added, when the backup fails.
        std::set<std::string> before{"sub", file};
        for (const std::string &suffix : c.existing) {
            ASSERT_TRUE(make_file(case_fd, file + suffix, old_content(suffix)));
            before.insert(file + suffix);
        }
        ASSERT_TRUE(make_file(case_fd, file, current_content));

        errno = 0;
        char *backup = rename_to_backup(case_fd, file.c_str(), c.type, tilde);

        if (c.error != 0) {
            EXPECT_EQ(backup, nullptr);
            EXPECT_EQ(errno, c.error) << strerror(errno);
            EXPECT_EQ(directory_names(case_fd), before);
            EXPECT_EQ(read_file(case_fd, file), current_content);
            for (const std::string &suffix : c.existing) {
                EXPECT_EQ(read_file(case_fd, file + suffix), old_content(suffix));
            }
        } else {
            ASSERT_NE(backup, nullptr) << strerror(errno);
            std::string expected = file.substr(0, c.kept) + c.expected_suffix;
            EXPECT_EQ(std::string(backup), expected);
            EXPECT_LE(strlen(backup), 255u);
            EXPECT_EQ(read_file(case_fd, expected), current_content);
        }
        // Also reached after an expected failure, where backup is null and free does nothing.
        free(backup);
        close(case_fd);
    }
}

TEST_P(BackupNames, TwoLongNamesSharingTheirBeginningNeverShareABackup)
{
    const backup_kind kinds[] = {numbered_existing_backups, numbered_backups};
    int number = 0;
    for (backup_kind kind : kinds) {
        SCOPED_TRACE(kind);
        int case_fd = case_directory(number++);
        ASSERT_GE(case_fd, 0);
        // Both names are 255 bytes long and differ only in their last two, which are the bytes the
        // cut removes. Both therefore lead to the same 254-byte backup name.
        std::string shared(253, 'a');
        std::string first = shared + "bb", second = shared + "cc", cut = shared + "~";
        ASSERT_TRUE(make_file(case_fd, first, "first"));
        ASSERT_TRUE(make_file(case_fd, second, "second"));
        // A stale value is never taken for an answer; it is the caller's.
        char stale[] = "stale";
        // Points at a local array, which must not be freed. A successful call has to overwrite the
        // pointer with null without releasing what it pointed to.
        char *taken = stale;
        char *backup = rename_to_backup(case_fd, first.c_str(), kind, tilde, &taken);
        ASSERT_NE(backup, nullptr) << strerror(errno);
        EXPECT_EQ(std::string(backup), cut);
        EXPECT_EQ(taken, nullptr);
        free(backup);

        errno = 0;
        backup = rename_to_backup(case_fd, second.c_str(), kind, tilde, &taken);
        EXPECT_EQ(backup, nullptr);
        EXPECT_EQ(errno, EEXIST);
        // On EEXIST the optional argument receives the name that was in the way, and the caller
        // frees it.
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(std::string(taken), cut);
        free(taken);
        EXPECT_EQ(read_file(case_fd, cut), "first");
        EXPECT_EQ(read_file(case_fd, second), "second");
        EXPECT_EQ(directory_names(case_fd), (std::set<std::string>{"sub", cut, second}));
        close(case_fd);
    }
}

TEST_P(BackupNames, RunningOutOfMemoryLeavesTheFileWhereItWas)
{
    const struct {
        const char *description;
        int allocations_before_failure;
        const char *existing; // a numbered backup whose number outgrows the first name
    } cases[] = {
        {"the working name", 0, nullptr},
        {"enlarging the working name during the scan", 1, "foo.~123456789012~"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        // The countdowns of the rows differ, so they also serve as distinct directory numbers.
        int case_fd = case_directory(c.allocations_before_failure);
        ASSERT_GE(case_fd, 0);
        ASSERT_TRUE(make_file(case_fd, "foo", current_content));
        if (c.existing) {
            ASSERT_TRUE(make_file(case_fd, c.existing, old_content(c.existing)));
        }
        int lowest = lowest_free_fd();
        allocations_before_failure = c.allocations_before_failure;
        errno = 0;
        char *backup = rename_to_backup(case_fd, "foo", numbered_backups, tilde);
        // The countdown drops below zero only when the failing allocation was really requested.
        // Without this check a row could pass for another reason once the code allocates less
        // often. It must be read before the reset on the next line.
        bool seam_used = allocations_before_failure < 0;
        allocations_before_failure = -1;
        EXPECT_TRUE(seam_used);
        EXPECT_EQ(backup, nullptr);
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_EQ(lowest_free_fd(), lowest);
        EXPECT_EQ(read_file(case_fd, "foo"), current_content);
        std::set<std::string> expected{"foo", "sub"};
        if (c.existing)
            expected.insert(c.existing);
        EXPECT_EQ(directory_names(case_fd), expected);

        // With memory the same backup succeeds.
        backup = rename_to_backup(case_fd, "foo", numbered_backups, tilde);
        ASSERT_NE(backup, nullptr);
        // The number in the existing name plus one, which also shows that the failed attempt left
        // nothing behind to shift the numbering.
        EXPECT_STREQ(backup, c.existing ? "foo.~123456789013~" : "foo.~1~");
        free(backup);
        close(case_fd);
    }
}

// Runs `body` as the unprivileged user in a forked child; its exit code, 0
// when every check held.
int run_unprivileged(const std::function<int()> &body)
{
    // The result travels as an exit code because test failures recorded in a forked child do not
    // reach the parent. 100 means the change of user failed; the body uses 1 to 5 for failed
    // checks and 101 to 103 for steps that prepare them.
    return directory_test::exit_code(directory_test::run_in_child([&] {
        if (!directory_test::become_unprivileged())
            return 100;
        return body();
    }));
}

TEST_P(BackupNames, AnUnreadableDirectoryCountsAsHavingNoNumberedBackups)
{
    // The other user needs search permission on this directory to reach the two below it.
    ASSERT_EQ(fchmod(fd, 0755), 0);
    ASSERT_EQ(mkdirat(fd, "locked", 0755), 0);
    std::string long_file(255, 'a');
    std::string other_long_file(255, 'b');
    for (const char *name :
         {"foo", "foo.~1~", "bar", "baz", long_file.c_str(), other_long_file.c_str()})
        ASSERT_TRUE(make_file(fd, std::string("locked/") + name, name));
    ASSERT_EQ(directory_test::hand_to_unprivileged(path("locked")), 0);
    // Write and search without read: entries can be created, renamed and opened by name, but not
    // listed. Set last, once the files are in place and handed over.
    ASSERT_EQ(fchmodat(fd, "locked", 0300, 0), 0);
    ASSERT_EQ(mkdirat(fd, "blind", 0700), 0);
    ASSERT_EQ(directory_test::hand_to_unprivileged(path("blind")), 0);
    std::string locked = path("locked");
    std::string blind = path("blind");

    int status = run_unprivileged([&] {
        // If the directory can be listed after all, the checks below would prove nothing, so stop.
        if (opendir(locked.c_str()) != nullptr)
            return 101;
        // foo.~1~ exists but cannot be seen: a new scan would see no more,
        // so the no-replace failure is the answer.
        errno = 0;
        // The scan finds no numbers and settles on 1, which is taken. The file stays in place, so
        // the next call can still move it to foo~.
        if (rename_to_backup(fd, "locked/foo", numbered_backups, tilde) != nullptr ||
            errno != EEXIST)
            return 1;
        char *backup = rename_to_backup(fd, "locked/foo", numbered_existing_backups, tilde);
        if (backup == nullptr || strcmp(backup, "locked/foo~") != 0)
            return 2;
        // Nothing hidden is in the way this time, so the same first number succeeds.
        backup = rename_to_backup(fd, "locked/bar", numbered_backups, tilde);
        if (backup == nullptr || strcmp(backup, "locked/bar.~1~") != 0)
            return 3;
        // Without the directory open, the name limit is asked by name.
        if (fchdir(fd) != 0)
            return 102;
        std::string file = "locked/" + long_file;
        backup = rename_to_backup(AT_FDCWD, file.c_str(), numbered_backups, tilde);
        if (backup == nullptr || std::string(backup) != "locked/" + long_file.substr(0, 253) + "~")
            return 4;
        // Through a handle, the limit is the handle's directory's, even when
        // the working directory cannot be searched.
        int locked_fd = open(locked.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // O_PATH needs no read permission on the directory. The order matters: after chmod 0 the
        // directory could no longer be entered, and changing its mode requires owning it, hence
        // the handover above.
        if (locked_fd < 0 || chdir(blind.c_str()) != 0 || chmod(".", 0) != 0)
            return 103;
        backup = rename_to_backup(locked_fd, other_long_file.c_str(), numbered_backups, tilde);
        if (backup == nullptr || std::string(backup) != other_long_file.substr(0, 253) + "~")
            return 5;
        return 0;
    });
    // Permissions come back before the status is asserted, since a failed ASSERT ends the test at
    // once and would leave both directories closed.
    ASSERT_EQ(fchmodat(fd, "locked", 0755, 0), 0);
    ASSERT_EQ(fchmodat(fd, "blind", 0755, 0), 0);
    ASSERT_EQ(status, 0) << "check " << status << " failed";
    // The two long names consist of different letters, so their cut backups do not collide. baz
    // was never backed up and must remain.
    EXPECT_EQ(
        directory_names(fd, "locked"),
        (std::set<std::string>{"foo~", "foo.~1~", "bar.~1~", "baz", long_file.substr(0, 253) + "~",
                               other_long_file.substr(0, 253) + "~"}));
    EXPECT_EQ(read_file(fd, "locked/foo~"), "foo");
    EXPECT_EQ(read_file(fd, "locked/foo.~1~"), "foo.~1~");
}

INSTANTIATE_TEST_SUITE_P(OnEachFileSystem, BackupNames,
                         testing::Values(backup_test::file_system_kind::machine,
                                         backup_test::file_system_kind::tmpfs,
                                         backup_test::file_system_kind::xfs),
                         backup_test::kind_label);

// Directories in a file system that refuses the no-replace flag still get
// numbered backups that never replace one another.
TEST(BackupNamesWithoutRenameFlags, NumberedBackupsOfDirectories)
{
    mounted_file_system fs = backup_test::mount_rename_flagless_file_system();
    SKIP_UNLESS_MOUNTED(fs);
    int dir_fd = open(fs.mount_point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    ASSERT_EQ(mkdirat(dir_fd, "foo", 0755), 0);
    // Left empty on purpose: a plain rename of a directory silently replaces an empty one, so only
    // the code's own care keeps this entry from being overwritten.
    ASSERT_EQ(mkdirat(dir_fd, "foo.~1~", 0755), 0);
    struct stat original;
    ASSERT_EQ(fstatat(dir_fd, "foo", &original, 0), 0);

    char *first = rename_to_backup(dir_fd, "foo", numbered_backups, tilde);
    ASSERT_EQ(mkdirat(dir_fd, "foo", 0755), 0);
    // Numbered backups exist by now, so this kind numbers too and continues with 3.
    char *second = rename_to_backup(dir_fd, "foo", numbered_existing_backups, tilde);

    EXPECT_STREQ(first, "foo.~2~");
    EXPECT_STREQ(second, "foo.~3~");
    struct stat moved;
    ASSERT_EQ(fstatat(dir_fd, "foo.~2~", &moved, 0), 0);
    // The inode number identifies the first directory, showing that it was moved there and that
    // the second backup did not take its place.
    EXPECT_EQ(moved.st_ino, original.st_ino);
    EXPECT_EQ(faccessat(dir_fd, "foo", F_OK, 0), -1);
    free(first);
    free(second);
    // An open descriptor keeps the mount busy, so it is closed before unmounting.
    close(dir_fd);
    backup_test::unmount_rename_flagless_file_system(&fs);
}

} // namespace
