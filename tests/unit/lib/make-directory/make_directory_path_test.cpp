/*
 * Drives make_directory_path against a real scratch directory and checks what it makes, which
 * callbacks it calls, what it prints and where it leaves the working directory. Ancestors are made
 * by a maker callback, while the last component is made by the function itself and then announced,
 * before its owner and mode are fixed up. Most tests go through the fixture's make(), which wraps
 * the call in a savewd record that is begun, restored and finished. Tests that need other
 * callbacks, a broken record or several processes manage the record themselves. Cases about
 * foreign owners need root or run in a child that gives up its privileges.
 */
#include "make-directory/make_directory_path.h"

#include "directory_test_support.h"
#include "make-directory/make_one_directory.h"
#include "savewd/run_on_each_operand.h"
#include "text/quote.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

// The value -1, converted to the unsigned id type, is what chown takes as "leave this id alone".
const uid_t no_owner = (uid_t)-1;
const gid_t no_group = (gid_t)-1;

// `mode` in all twelve bits, owner and group left alone.
directory_attributes mode_only(mode_t mode)
{
    return {.mode = mode, .mode_bits = 07777, .owner = no_owner, .group = no_group};
}

// What the callbacks saw: every ancestor asked for (full name, component),
// and every announced directory with its mode at that moment.
struct callback_log {
    std::vector<std::pair<std::string, std::string>> ancestors;
    std::vector<std::string> announced;
    std::vector<mode_t> announced_modes;
    // Null, as in a log initialised with {}, refuses nothing.
    const char *refused; // an ancestor the maker refuses with EROFS
};

int recording_maker(const char *full_name, const char *component, void *data)
{
    callback_log *log = static_cast<callback_log *>(data);
    // Recorded before the refusal, so a refused ancestor is in the log as well.
    log->ancestors.emplace_back(full_name, component);
    if (log->refused && strcmp(component, log->refused) == 0) {
        errno = EROFS;
        return -1;
    }
    // The component is relative to the working directory, which by now is the parent. 0755 differs
    // from most wanted modes, so a test can tell ancestors from the last directory.
    return make_one_directory(component, 0755);
}

void recording_announcer(const char *dir, void *data)
{
    callback_log *log = static_cast<callback_log *>(data);
    log->announced.push_back(dir);
    struct stat st;
    // The announcement comes right after the creation: the new directory is
    // the last component, relative to the working directory.
    std::string leaf = dir;
    // Without this "./x//y/" would give an empty last component; stripped, it gives "y".
    while (!leaf.empty() && leaf.back() == '/')
        leaf.pop_back();
    const char *slash = strrchr(leaf.c_str(), '/');
    std::string last = slash ? std::string(slash + 1) : leaf;
    // A failed stat is logged as 0, which matches none of the modes the tests expect.
    log->announced_modes.push_back(stat(last.c_str(), &st) == 0 ? st.st_mode & 07777 : 0);
}

// Yields (mode_t)-1 when the name cannot be examined, a value no masked mode can equal, so a
// missing directory fails the comparison.
mode_t mode_of(const std::string &name)
{
    struct stat st;
    return stat(name.c_str(), &st) == 0 ? st.st_mode & 07777 : (mode_t)-1;
}

bool is_directory(const std::string &name)
{
    struct stat st;
    return stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct MakeDirectoryPathTest : EnteredScratchDirectoryTest {
    mode_t old_mask = 0;
    int scratch_fd = -1;

    void SetUp() override
    {
        EnteredScratchDirectoryTest::SetUp();
        // Modes are exact in the program that uses this.
        old_mask = umask(0);
        // A way back that needs no path, and the reference for checking that a call returned here.
        scratch_fd = open(".", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(scratch_fd, 0);
    }

    void TearDown() override
    {
        // The mask belongs to the whole process, so it has to be put back for the tests that
        // follow.
        umask(old_mask);
        close(scratch_fd);
        EnteredScratchDirectoryTest::TearDown();
    }

    // One call with a record of its own, restored and finished after it;
    // the captured diagnostics go to *errors.
    bool make(const std::string &name, callback_log *log, const directory_attributes &wanted,
              std::string *errors, bool with_maker = true)
    {
        // The function takes a writable name, so it works on a copy and the caller's string stays
        // as it was.
        std::string text = name;
        savewd wd;
        savewd_begin(&wd);
        testing::internal::CaptureStderr();
        bool made = make_directory_path(text.data(), &wd, with_maker ? recording_maker : nullptr,
                                        log, recording_announcer, &wanted);
        *errors = testing::internal::GetCapturedStderr();
        // Restoring comes before finishing, since the record is what knows the way back; the check
        // after both proves that the scratch directory is current again.
        EXPECT_EQ(savewd_restore(&wd, 0), 0);
        savewd_finish(&wd);
        EXPECT_TRUE(directory_test::working_directory_is(scratch_fd));
        return made;
    }
};

// Builds the full line expected on standard error: program name, the format filled with the quoted
// name, then the error text. The format must hold exactly one %s.
std::string message(const char *format, const char *name, int error)
{
    char text[512];
    snprintf(text, sizeof text, format, quote_text(name));
    return std::string("make_directory_path_test: ") + text + ": " + strerror(error) + "\n";
}

using ancestor_list = std::vector<std::pair<std::string, std::string>>;

// `ancestors` lists the maker's calls in order: first the name as spelled up to that component,
// then the component alone. The last component never appears there, only in `announced`.
struct path_case {
    const char *what;
    const char *name;
    ancestor_list ancestors;
    std::vector<std::string> announced;
    std::vector<std::string> directories; // exist afterwards
};

const path_case path_cases[] = {
    {"every component is made",
     "a/b/c",
     {{"a", "a"}, {"a/b", "b"}},
     {"a/b/c"},
     {"a", "a/b", "a/b/c"}},
    {"dot is skipped and runs of slashes are one", "./x//y/", {{"./x", "x"}}, {"./x//y/"}, {"x/y"}},
    {"dot-dot is entered, not made", "a/../b", {{"a", "a"}}, {"a/../b"}, {"a", "b"}},
    {"one component", "solo", {}, {"solo"}, {"solo"}},
    {"existing ancestors are entered",
     "a/b/c/d",
     {{"a", "a"}, {"a/b", "b"}, {"a/b/c", "c"}},
     {"a/b/c/d"},
     {"a/b/c/d"}},
};

TEST_F(MakeDirectoryPathTest, MakesEveryMissingComponent)
{
    // The rows share one tree and their order matters: the first makes a/b/c, which the last then
    // finds in place. The maker is still called for those existing ancestors, and its failure on
    // them must not stop the walk.
    for (const path_case &row : path_cases) {
        callback_log log = {};
        std::string errors;
        EXPECT_TRUE(make(row.name, &log, mode_only(0755), &errors)) << row.what;
        EXPECT_EQ(errors, "") << row.what;
        EXPECT_EQ(log.ancestors, row.ancestors) << row.what;
        EXPECT_EQ(log.announced, row.announced) << row.what;
        for (const std::string &dir : row.directories) {
            EXPECT_TRUE(is_directory(dir)) << row.what << ": " << dir;
            EXPECT_EQ(mode_of(dir), 0755u) << row.what << ": " << dir;
        }
    }
}

TEST_F(MakeDirectoryPathTest, AbsoluteNamesStartAtTheRoot)
{
    callback_log log = {};
    std::string errors;
    std::string name = root + "/abs/new";
    EXPECT_TRUE(make(name, &log, mode_only(0750), &errors));
    EXPECT_EQ(errors, "");
    ASSERT_FALSE(log.ancestors.empty());
    // Holds only while the scratch directory lies below /tmp.
    EXPECT_EQ(log.ancestors.front().first, "/tmp") << "leading slashes belong to the first";
    EXPECT_EQ(log.ancestors.back(), std::make_pair(root + "/abs", std::string("abs")));
    EXPECT_EQ(mode_of(name), 0750u);
}

TEST_F(MakeDirectoryPathTest, NameDeeperThanTheLimitIsMadeFromARelativeName)
{
    std::string name;
    // 25 components of 200 letters and 24 slashes make 5024 characters, more than a PATH_MAX of
    // 4096. No single system call could take the whole name, so it must be walked in steps.
    for (int level = 0; level < 25; level++)
        name += (level ? "/" : "") + std::string(200, (char)('a' + level));
    ASSERT_GT(name.size(), (size_t)PATH_MAX);
    callback_log log = {};
    std::string errors;
    EXPECT_TRUE(make(name, &log, mode_only(0700), &errors));
    EXPECT_EQ(errors, "");
    EXPECT_EQ(log.ancestors.size(), 24u);
    EXPECT_EQ(log.announced, std::vector<std::string>{name});
    // A stat of the full name would fail for the same length, so the test descends too and then
    // looks at "." and "..".
    ASSERT_EQ(directory_test::chdir_level_by_level(name), 0);
    EXPECT_EQ(mode_of("."), 0700u);
    EXPECT_EQ(mode_of(".."), 0755u);
}

struct mode_case {
    const char *what;
    mode_t existing; // mode of a directory made beforehand, or 0 for none
    mode_t mode;
    // The mode bits that the caller insists on; a bit outside this mask may keep the value it has.
    mode_t mode_bits;
    mode_t made_with; // the mode seen at the announcement (0: not announced)
    mode_t final_mode;
};

// In the second row 02000 is outside the mask 01777, so 02700 becomes 02755; in the third the mask
// covers it and it goes. For 01777 the directory starts as 01755, without write permission for
// group and others, so that nobody else can put anything into it before the fix-up.
const mode_case mode_cases[] = {
    {"an existing directory gets the mode", 0700, 0755, 07777, 0, 0755},
    {"unnamed set-id bits stay", 02700, 0755, 01777, 0, 02755},
    {"named set-id bits go", 02700, 0755, 07777, 0, 0755},
    {"no enforced permission bit: nothing to fix", 0, 0750, 07000, 0750, 0750},
    {"a sticky directory is first closed to writers", 0, 01777, 07777, 01755, 01777},
    // mkdir leaves the set-group-id bit to the parent: the fix-up sets it.
    {"a set-group-id directory is first closed to writers", 0, 02775, 07777, 0755, 02775},
    {"a new directory needs no fix-up", 0, 0751, 07777, 0751, 0751},
};

TEST_F(MakeDirectoryPathTest, ModeIsFixedOnNewAndExistingDirectories)
{
    for (const mode_case &row : mode_cases) {
        // Each row needs an empty directory. The pattern is relative, so this relies on the
        // scratch directory being the current one.
        ASSERT_EQ(system("rm -rf ./*"), 0);
        if (row.existing) {
            ASSERT_EQ(mkdir("d", 0700), 0);
            // A separate chmod, because mkdir does not reliably honour set-id bits in its mode
            // argument.
            ASSERT_EQ(chmod("d", row.existing), 0);
        }
        callback_log log = {};
        std::string errors;
        EXPECT_TRUE(make(
            "d", &log,
            {.mode = row.mode, .mode_bits = row.mode_bits, .owner = no_owner, .group = no_group},
            &errors))
            << row.what;
        EXPECT_EQ(errors, "") << row.what;
        if (row.made_with) {
            EXPECT_EQ(log.announced_modes, std::vector<mode_t>{row.made_with}) << row.what;
        } else {
            EXPECT_TRUE(log.announced.empty()) << row.what;
        }
        EXPECT_EQ(mode_of("d"), row.final_mode) << row.what;
    }
}

TEST_F(MakeDirectoryPathTest, ExistingLinkToADirectoryIsFollowed)
{
    ASSERT_EQ(mkdir("target", 0700), 0);
    ASSERT_EQ(symlink("target", "link"), 0);
    callback_log log = {};
    std::string errors;
    EXPECT_TRUE(make("link", &log, mode_only(0755), &errors));
    EXPECT_EQ(errors, "");
    // Nothing was created, so nothing is announced, yet the mode still reaches the link's target.
    EXPECT_TRUE(log.announced.empty());
    EXPECT_EQ(mode_of("target"), 0755u);
}

struct owner_case {
    const char *what;
    bool existing;
    bool change_owner;
    bool change_group;
    // 0700 and not 0775: until the new owner and group are set, the group bits would open the
    // directory to the wrong group.
    mode_t made_with; // 0: not announced
    const char *expected_error;
};

TEST_F(MakeDirectoryPathTest, OwnerIsChangedBeforeTheModeIsOpened)
{
    if (!directory_test::running_as_root())
        GTEST_SKIP() << "changing an owner to another user needs root";
    directory_test::unprivileged_user user = directory_test::nobody();
    const owner_case cases[] = {
        {"a new directory is made private first", false, true, false, 0700, nullptr},
        {"a group change also makes it private", false, false, true, 0700, nullptr},
        {"an existing directory", true, true, true, 0, nullptr},
    };
    for (const owner_case &row : cases) {
        ASSERT_EQ(system("rm -rf ./*"), 0);
        if (row.existing) {
            ASSERT_EQ(mkdir("d", 0700), 0);
        }
        callback_log log = {};
        std::string errors;
        uid_t owner = row.change_owner ? user.uid : no_owner;
        gid_t group = row.change_group ? user.gid : no_group;
        EXPECT_TRUE(make("p/d", &log,
                         {.mode = 0775, .mode_bits = 07777, .owner = owner, .group = group},
                         &errors))
            << row.what;
        EXPECT_EQ(errors, "") << row.what;
        if (row.made_with) {
            EXPECT_EQ(log.announced_modes, std::vector<mode_t>{row.made_with}) << row.what;
        }
        struct stat st;
        ASSERT_EQ(stat("p/d", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0775u) << row.what;
        // The test runs as root, so an owner that was not to change is 0.
        EXPECT_EQ(st.st_uid, row.change_owner ? user.uid : 0) << row.what;
        EXPECT_EQ(st.st_gid, row.change_group ? user.gid : 0) << row.what;
        ASSERT_EQ(stat("p", &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "ancestors keep their owner";
    }
}

// What an announcer puts in place of the directory just made, as another
// user who can write its parent would between the making and the fix-up.
struct swap {
    // Null selects the other form, a fresh directory given to `owner`.
    const char *link_to; // a link to this, or else
    uid_t owner;         // a directory of this owner's, mode 0700
};

// Both callbacks receive the same data pointer, which here is a swap and not a callback_log, so
// recording_maker would misread it.
int plain_maker(const char *, const char *component, void *)
{
    return make_one_directory(component, 0755);
}

void swapping_announcer(const char *dir, void *data)
{
    const swap *instead = static_cast<const swap *>(data);
    std::string leaf = dir;
    // For "p/d//" this leaves "p/d", and the next step takes "d". A name without a slash survives
    // that step whole, as npos + 1 wraps to 0.
    while (leaf.size() > 1 && leaf.back() == '/')
        leaf.pop_back();
    leaf = leaf.substr(leaf.rfind('/') + 1);
    // The made directory is kept under another name, so the test can still examine it. The steps
    // are chained, so a failing one stops the rest and errno belongs to it.
    bool swapped = rename(leaf.c_str(), (leaf + ".moved").c_str()) == 0 &&
                   (instead->link_to ? symlink(instead->link_to, leaf.c_str()) == 0
                                     : mkdir(leaf.c_str(), 0700) == 0 &&
                                           chown(leaf.c_str(), instead->owner, (gid_t)-1) == 0);
    EXPECT_TRUE(swapped) << strerror(errno);
}

struct swap_case {
    const char *what;
    const char *name;
    swap instead;
    // Null means that the call is expected to succeed.
    const char *message; // a format for the name as given
    int error;           // of the message, or 0
    uid_t swapped_owner; // what p/d belongs to afterwards
    mode_t swapped_mode; // what p/d, or its link's target, has afterwards
};

// A directory or link put in place of the one just made gets neither owner
// nor mode; the user's own directory found there gets both.
TEST_F(MakeDirectoryPathTest, WhatTookThePlaceOfTheMadeDirectoryIsNotChanged)
{
    if (!directory_test::running_as_root())
        GTEST_SKIP() << "a directory of another user's needs root to make";
    uid_t other = directory_test::nobody().uid;
    const swap_case cases[] = {
        {"another user's directory",
         "p/d",
         {nullptr, other},
         "not changing %s, as it was replaced by another file",
         0,
         other,
         0700},
        {"a link to the user's directory",
         "p/d",
         {"../secret", 0},
         "cannot create directory %s",
         ENOTDIR,
         0,
         0700},
        {"a link, named with trailing slashes",
         "p/d//",
         {"../secret", 0},
         "cannot create directory %s",
         ENOTDIR,
         0,
         0700},
        {"a directory of the user's own", "p/d", {nullptr, 0}, nullptr, 0, 0, 02770},
    };
    for (const swap_case &row : cases) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(system("rm -rf ./*"), 0);
        ASSERT_EQ(mkdir("secret", 0700), 0);
        // Made beforehand, so the swap is done to p/d alone, and the link text "../secret" leads
        // from p to the directory beside it.
        ASSERT_EQ(mkdir("p", 0777), 0);
        std::string text = row.name;
        savewd wd;
        savewd_begin(&wd);
        // Naming a group, even the one it already has, makes the new directory start as 0700. The
        // wanted 02770 differs from that, so any fix-up would show.
        const directory_attributes wanted = {
            .mode = 02770, .mode_bits = 07777, .owner = no_owner, .group = 0};
        swap instead = row.instead;
        testing::internal::CaptureStderr();
        bool made = make_directory_path(text.data(), &wd, plain_maker, &instead, swapping_announcer,
                                        &wanted);
        std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(savewd_restore(&wd, 0), 0);
        savewd_finish(&wd);
        EXPECT_EQ(made, row.message == nullptr);
        std::string expected = "";
        if (row.message) {
            char text_made[256];
            snprintf(text_made, sizeof text_made, row.message, quote_text(row.name));
            expected = std::string("make_directory_path_test: ") + text_made +
                       (row.error ? std::string(": ") + strerror(row.error) : "") + "\n";
        }
        EXPECT_EQ(errors, expected);
        struct stat st;
        // stat follows links, so in the link rows this examines "secret", which must still be 0700
        // and not 02770.
        ASSERT_EQ(stat("p/d", &st), 0);
        EXPECT_EQ(st.st_uid, row.swapped_owner);
        EXPECT_EQ(st.st_mode & 07777, row.swapped_mode);
        ASSERT_EQ(stat("p/d.moved", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << "made private, never fixed up";
    }
}

// `shown` can be shorter than `name`: when an ancestor fails, the message names that ancestor, as
// with "f" for "f/x/y". Without a maker the whole name is shown.
struct failure_case {
    const char *what;
    const char *file;    // a regular file made beforehand
    const char *refused; // an ancestor the maker refuses
    bool with_maker;
    const char *name;
    const char *shown; // the name in the message
    int error;
};

const failure_case failure_cases[] = {
    {"a file in the way of the last component", "f", nullptr, true, "f", "f", EEXIST},
    {"a file in the way of an ancestor", "f", nullptr, true, "f/x/y", "f", ENOTDIR},
    {"a refused ancestor gives the refusal", nullptr, "p", true, "p/q", "p", EROFS},
    {"without an ancestor maker", nullptr, nullptr, false, "m/x", "m/x", ENOENT},
    {"without an ancestor maker, under a file", "f", nullptr, false, "f/x", "f/x", ENOTDIR},
};

TEST_F(MakeDirectoryPathTest, FailuresPrintOneMessage)
{
    for (const failure_case &row : failure_cases) {
        ASSERT_EQ(system("rm -rf ./*"), 0);
        if (row.file) {
            ASSERT_TRUE(make_file(row.file, "", 0644));
        }
        callback_log log = {};
        log.refused = row.refused;
        std::string errors;
        EXPECT_FALSE(make(row.name, &log, mode_only(0755), &errors, row.with_maker)) << row.what;
        // Comparing the entire output also proves that no second message follows the first.
        EXPECT_EQ(errors, message("cannot create directory %s", row.shown, row.error)) << row.what;
        EXPECT_TRUE(log.announced.empty()) << row.what;
    }
}

// Permission cases, as an ordinary user on directories of another owner.
TEST_F(MakeDirectoryPathTest, RefusedFixUpsNameWhatWasRefused)
{
    ASSERT_EQ(mkdir("closed", 0700), 0);
    // The child gives up root, so it must own the scratch directory to work there.
    ASSERT_EQ(directory_test::hand_to_unprivileged(root), 0);
    ASSERT_EQ(directory_test::hand_to_unprivileged(path("closed")), 0);
    std::string expected[] = {
        message("cannot change permissions of %s", "/tmp", EPERM),
        message("cannot change owner and permissions of %s", "/tmp", EPERM),
        message("cannot create directory %s", "closed", EACCES),
    };
    // The child reports through its exit code; 1, 2 and 3 tell which of the three calls went
    // wrong.
    int status = directory_test::run_in_child([&] {
        if (!directory_test::become_unprivileged())
            return (int)directory_test::setup_failed;
        // Mode 0 shuts out even the owner, but would not stop root, so this case needs the
        // unprivileged user.
        if (chmod("closed", 0) != 0)
            return (int)directory_test::setup_failed;
        struct stat st;
        // An owner may change the mode, so the expected EPERM depends on /tmp belonging to
        // somebody else.
        if (stat("/tmp", &st) != 0 || st.st_uid == getuid())
            return (int)directory_test::premise_failed;
        callback_log log = {};
        std::string errors;
        if (make("/tmp", &log, mode_only(0700), &errors) || errors != expected[0])
            return 1;
        // Asking for a group alone is enough to change the wording to "owner and permissions".
        if (make("/tmp", &log, {.mode = 0700, .mode_bits = 07777, .owner = no_owner, .group = 0},
                 &errors) ||
            errors != expected[1])
            return 2;
        if (make("closed/b/c", &log, mode_only(0755), &errors) || errors != expected[2])
            return 3;
        return 0;
    });
    ASSERT_NE(directory_test::exit_code(status), directory_test::premise_failed)
        << "/tmp belongs to this user";
    EXPECT_EQ(directory_test::exit_code(status), 0);
}

TEST_F(MakeDirectoryPathTest, FailedRecordRefusesRelativeNames)
{
    ASSERT_EQ(mkdir("d", 0755), 0);
    savewd wd;
    savewd_begin(&wd);
    ASSERT_EQ(savewd_chdir(&wd, "d", 0, nullptr), 0);
    int not_a_directory = open("/dev/null", O_RDONLY);
    // Puts /dev/null under the descriptor number the record has saved. Going back through it then
    // fails with ENOTDIR, and the record keeps that error.
    ASSERT_EQ(dup2(not_a_directory, wd.val.dir_fd), wd.val.dir_fd);
    close(not_a_directory);
    ASSERT_EQ(savewd_restore(&wd, 0), -1);
    // Back by hand, so that "rel" could well be made here and its refusal can come only from the
    // failed record.
    ASSERT_EQ(fchdir(scratch_fd), 0);

    char relative[] = "rel";
    std::string absolute = root + "/abs";
    callback_log log = {};
    testing::internal::CaptureStderr();
    const directory_attributes wanted = mode_only(0755);
    EXPECT_FALSE(make_directory_path(relative, &wd, recording_maker, &log, nullptr, &wanted));
    // An absolute name does not depend on the lost directory, so the same record still serves it.
    // No announcer is given, which is allowed.
    EXPECT_TRUE(make_directory_path(absolute.data(), &wd, recording_maker, &log, nullptr, &wanted));
    std::string errors = testing::internal::GetCapturedStderr();
    savewd_finish(&wd);
    EXPECT_EQ(errors, message("cannot create directory %s", "rel", ENOTDIR));
    EXPECT_FALSE(is_directory(path("rel")));
    EXPECT_TRUE(is_directory(absolute));
}

// install -d a/x b/y from a directory that cannot be read: the first
// operand is made by a forked child, the second by the parent.
int make_operand(char *operand, savewd *wd, void *)
{
    // Nobody reads this log, but recording_maker writes through its data pointer and needs a real
    // one.
    callback_log log = {};
    const directory_attributes wanted = mode_only(0750);
    return make_directory_path(operand, wd, recording_maker, &log, nullptr, &wanted) ? 0 : 1;
}

TEST_F(MakeDirectoryPathTest, UnreadableWorkingDirectoryStillWorks)
{
    ASSERT_EQ(mkdir("work", 0700), 0);
    ASSERT_EQ(directory_test::hand_to_unprivileged(root), 0);
    ASSERT_EQ(directory_test::hand_to_unprivileged(path("work")), 0);
    int status = directory_test::run_in_child([] {
        // 0311 leaves search and write but takes away read, so names can be made here while "."
        // cannot be opened for reading.
        if (!directory_test::become_unprivileged() || chdir("work") != 0 || chmod(".", 0311) != 0)
            return (int)directory_test::setup_failed;
        // Success here would mean that permissions do not bind this process, and the test would
        // prove nothing.
        if (open(".", O_RDONLY) >= 0)
            return (int)directory_test::premise_failed;
        char a[] = "a/x", b[] = "b/y";
        char *operands[] = {a, b};
        return run_on_each_operand(2, operands, make_operand, nullptr);
    });
    // Read permission is given back, so that the directory can be listed and emptied again.
    ASSERT_EQ(chmod(path("work").c_str(), 0700), 0);
    EXPECT_EQ(directory_test::exit_code(status), 0);
    EXPECT_EQ(mode_of("work/a"), 0755u);
    EXPECT_EQ(mode_of("work/a/x"), 0750u);
    EXPECT_EQ(mode_of("work/b/y"), 0750u);
}

// Several processes making the same deep tree at the same moment: each
// ancestor one of them made is entered by the others, and the last
// directory is an existing one for all but one.
TEST_F(MakeDirectoryPathTest, ConcurrentMakersAllSucceed)
{
    const int makers = 8;
    const int rounds = 5;
    std::string name;
    for (int level = 0; level < 25; level++)
        name += (level ? "/" : "") + std::string(200, (char)('a' + level));
    ASSERT_GT(name.size(), (size_t)PATH_MAX);
    std::string errors_name = path("errors");
    for (int round = 0; round < rounds; round++) {
        ASSERT_EQ(system("rm -rf ./*"), 0);
        int errors_fd = open(errors_name.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ASSERT_GE(errors_fd, 0);
        // The pipe is a starting gate: nobody writes to it, and each child waits in read until the
        // last write end is closed.
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < makers; i++) {
            // Otherwise output still buffered here would be copied into the child and might appear
            // twice.
            fflush(nullptr);
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // A child that kept its own copy of the write end would never see the end of the
                // pipe and would wait forever.
                close(start[1]);
                char byte;
                dup2(errors_fd, 2);
                // 0 is the end of file that opens the gate; anything else means that the gate did
                // not work.
                if (read(start[0], &byte, 1) != 0)
                    _exit(directory_test::setup_failed);
                std::string text = name;
                callback_log log = {};
                savewd wd;
                savewd_begin(&wd);
                const directory_attributes wanted = mode_only(0750);
                bool made =
                    make_directory_path(text.data(), &wd, recording_maker, &log, nullptr, &wanted);
                // _exit leaves without running the parent's exit handlers or the rest of the test
                // in the child.
                _exit(made ? 0 : 1);
            }
            children.push_back(child);
        }
        close(errors_fd);
        close(start[0]);
        close(start[1]); // everyone starts now
        for (pid_t child : children) {
            int status;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_EQ(directory_test::exit_code(status), 0) << "round " << round;
        }
        ASSERT_EQ(directory_test::chdir_level_by_level(name), 0);
        EXPECT_EQ(mode_of("."), 0750u) << "round " << round;
        // Climbs through the 24 ancestors. They keep the maker's 0755 whichever process made them,
        // while only the last directory has 0750.
        for (int level = 1; level < 25; level++) {
            ASSERT_EQ(chdir(".."), 0);
            EXPECT_EQ(mode_of("."), 0755u) << "round " << round << " level " << level;
        }
        // The climb ends in the topmost made directory, and the next round's removal must run in
        // the scratch directory itself.
        ASSERT_EQ(fchdir(scratch_fd), 0);
    }
    struct stat st;
    ASSERT_EQ(stat(errors_name.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << "no maker printed anything";
}

} // namespace
