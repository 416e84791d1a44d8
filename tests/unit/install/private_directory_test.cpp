// The private directory a strip program works in: what it is made as, what
// its removal takes with it and what it leaves alone, and the signals held
// while it exists.
#include "install/private_directory.h"

#include "access_acl.h"
#include "directory_test_support.h"
#include "file_tree.h"
#include "signal_masks.h"
#include "skip_or_fail.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

// What another user who can write in the parent does once the next
// directory is made there: nothing, or they move it away and put one of
// theirs under its name, before install opens it.
enum directory_swap {
    no_swap,
    swap_for_other_users,     // mode 0700, another user's
    swap_for_own_open_to_all, // the user's own, mode 0755
    swap_for_own_holding_file // the user's own, mode 0700, with a file inside
};

directory_swap pending_swap = no_swap;
uid_t swapped_owner = 0;

using mkdirat_function = int (*)(int, const char *, mode_t);

// Puts a file "kept" into the directory `name`.
bool make_file_at(int dir_fd, const char *name)
{
    std::string inside = std::string(name) + "/kept";
    int fd = openat(dir_fd, inside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd >= 0 && close(fd) == 0;
}

// The race made certain: the system's mkdirat, then the pending swap. The
// code under test calls this one, which the test program defines again.
extern "C" int mkdirat(int dir_fd, const char *name, mode_t mode) noexcept
{
    static mkdirat_function system_mkdirat =
        reinterpret_cast<mkdirat_function>(dlsym(RTLD_NEXT, "mkdirat"));
    int result = system_mkdirat(dir_fd, name, mode);
    directory_swap swap = pending_swap;
    if (result != 0 || swap == no_swap)
        return result;
    pending_swap = no_swap;
    mode_t swapped_mode = swap == swap_for_own_open_to_all ? 0755 : 0700;
    if (renameat(dir_fd, name, dir_fd, "moved-away") != 0 ||
        system_mkdirat(dir_fd, name, swapped_mode) != 0 ||
        fchmodat(dir_fd, name, swapped_mode, 0) != 0 ||
        (swap == swap_for_other_users && fchownat(dir_fd, name, swapped_owner, -1, 0) != 0) ||
        (swap == swap_for_own_holding_file && !make_file_at(dir_fd, name)))
        pending_swap = swap; // left pending: the test sees the swap was not made
    return 0;
}

namespace
{

const char name_letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Whether `name` is ".install." followed by six letters or digits.
bool has_private_name(const char *name)
{
    const std::string prefix = ".install.";
    std::string text = name;
    return text.size() == prefix.size() + 6 && text.compare(0, prefix.size(), prefix) == 0 &&
           text.find_first_not_of(name_letters, prefix.size()) == std::string::npos;
}

// Deliveries of SIGUSR1 to this process.
volatile sig_atomic_t usr1_deliveries = 0;

void count_usr1(int)
{
    usr1_deliveries = usr1_deliveries + 1;
}

// The scratch directory, with the signal mask and SIGUSR1's action given
// back after each test, whatever it left them as.
struct PrivateDirectory : ScratchDirectoryTest {
    sigset_t mask_before;
    struct sigaction usr1_before;

    void SetUp() override
    {
        ScratchDirectoryTest::SetUp();
        mask_before = current_mask();
        sigaction(SIGUSR1, nullptr, &usr1_before);
    }

    void TearDown() override
    {
        sigprocmask(SIG_SETMASK, &mask_before, nullptr);
        sigaction(SIGUSR1, &usr1_before, nullptr);
        ScratchDirectoryTest::TearDown();
    }

    // Whether the scratch directory holds `name`.
    bool holds(const char *name) const
    {
        struct stat status;
        return fstatat(root_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
    }
};

TEST_F(PrivateDirectory, IsMadeInTheGivenDirectoryForTheUserAloneWithAHandleOnIt)
{
    int free_before = lowest_free_fd();
    private_directory dir;
    ASSERT_TRUE(make_private_directory(root_fd, &dir));
    EXPECT_EQ(dir.parent_fd, root_fd);
    EXPECT_TRUE(has_private_name(dir.name)) << dir.name;
    struct stat by_name, by_handle;
    ASSERT_EQ(fstatat(root_fd, dir.name, &by_name, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(fstat(dir.fd, &by_handle), 0);
    EXPECT_TRUE(S_ISDIR(by_name.st_mode));
    EXPECT_EQ(by_name.st_mode & 07777, 0700u);
    EXPECT_EQ(by_name.st_uid, geteuid());
    EXPECT_EQ(by_handle.st_ino, by_name.st_ino);
    EXPECT_EQ(by_handle.st_dev, by_name.st_dev);
    EXPECT_EQ(dir.status.st_ino, by_name.st_ino);
    EXPECT_TRUE(fcntl(dir.fd, F_GETFD) & FD_CLOEXEC);
    // The handle is good for making the file in it.
    EXPECT_TRUE(make_file(dir.fd, "copy", "data"));
    EXPECT_EQ(remove_private_directory(&dir), private_removed);
    EXPECT_EQ(tree_of(root_fd), std::vector<std::string>{});
    EXPECT_EQ(lowest_free_fd(), free_before);
}

struct parent_case {
    const char *what;
    mode_t mode;
    bool default_acl;
};

TEST_F(PrivateDirectory, IsExactlyForTheUserAloneWhateverItsParentGivesIt)
{
    const parent_case cases[] = {
        {.what = "a set-group-id parent", .mode = 02775, .default_acl = false},
        {.what = "a default ACL whose owner entry is r-x", .mode = 0777, .default_acl = true},
    };
    for (const parent_case &row : cases) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(mkdirat(root_fd, "parent", 0700), 0);
        ASSERT_EQ(fchmodat(root_fd, "parent", row.mode, 0), 0);
        int parent_fd = openat(root_fd, "parent", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(parent_fd, 0);
        // A default ACL whose owner may only read and enter, and anyone
        // else, a named user too, anything.
        const acl_permissions open_to_all = {.owner = 5, .named_user = 7, .group = 7, .others = 7};
        if (row.default_acl && set_acl(path("parent").c_str(), "system.posix_acl_default",
                                       directory_test::nobody().uid, open_to_all) != 0) {
            close(parent_fd);
            SKIP_OR_FAIL("no ACLs on the scratch file system");
        }
        private_directory dir;
        ASSERT_TRUE(make_private_directory(parent_fd, &dir)) << strerror(errno);
        struct stat status;
        ASSERT_EQ(fstat(dir.fd, &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        for (const char *name : {"system.posix_acl_access", "system.posix_acl_default"})
            EXPECT_LT(fgetxattr(dir.fd, name, nullptr, 0), 0) << name;
        EXPECT_EQ(remove_private_directory(&dir), private_removed);
        close(parent_fd);
        ASSERT_EQ(unlinkat(root_fd, "parent", AT_REMOVEDIR), 0);
    }
}

TEST_F(PrivateDirectory, ASignalLetThroughWhileItsFileIsWrittenRemovesBoth)
{
    int status = directory_test::run_in_child([&] {
        private_directory dir;
        if (!make_private_directory(root_fd, &dir) || !make_file(dir.fd, "copy", "half"))
            return static_cast<int>(directory_test::setup_failed);
        let_signals_through(&dir, "copy");
        raise(SIGTERM);
        return static_cast<int>(directory_test::premise_failed);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(tree_of(root_fd), std::vector<std::string>{});
}

TEST_F(PrivateDirectory, IsRemovedByAnExitWhileItExists)
{
    int status = directory_test::run_in_child([&] {
        static private_directory dir;
        if (!make_private_directory(root_fd, &dir) || !make_file(dir.fd, "copy", "half"))
            return directory_test::setup_failed;
        exit(3);
    });
    EXPECT_EQ(directory_test::exit_code(status), 3);
    EXPECT_EQ(tree_of(root_fd), std::vector<std::string>{});
}

struct swap_case {
    const char *title;
    directory_swap swap;
};

// The directory opened must be the one made: one put in its place is
// refused and left where it is, as is the one made, now under another name.
TEST_F(PrivateDirectory, RefusesADirectorySwappedInBeforeItIsOpened)
{
    const swap_case cases[] = {
        {"the user's own, open to all", swap_for_own_open_to_all},
        {"the user's own, holding a file", swap_for_own_holding_file},
        // Last: an ordinary user skips it, and the rest of the test with it.
        {"another user's, mode 0700", swap_for_other_users},
    };
    for (const swap_case &row : cases) {
        SCOPED_TRACE(row.title);
        if (row.swap == swap_for_other_users) {
            if (!directory_test::running_as_root())
                GTEST_SKIP() << "a directory of another user's needs root to make";
            swapped_owner = directory_test::nobody().uid;
        }
        sigset_t mask = current_mask();
        int free_before = lowest_free_fd();
        pending_swap = row.swap;
        private_directory dir;
        errno = 0;
        bool made = make_private_directory(root_fd, &dir);
        int error = errno;
        ASSERT_EQ(pending_swap, no_swap) << "the swap was not made";
        EXPECT_FALSE(made);
        EXPECT_EQ(error, EEXIST);
        if (made)
            remove_private_directory(&dir);
        EXPECT_EQ(lowest_free_fd(), free_before);
        EXPECT_TRUE(same_mask(current_mask(), mask));
        EXPECT_TRUE(holds("moved-away"));
        std::vector<std::string> left = tree_of(root_fd);
        ASSERT_FALSE(left.empty());
        std::string swapped_in = left[0].substr(0, left[0].find('/'));
        EXPECT_TRUE(has_private_name(swapped_in.c_str())) << left[0];
        if (row.swap == swap_for_own_holding_file) {
            EXPECT_EQ(unlinkat(root_fd, (swapped_in + "/kept").c_str(), 0), 0)
                << "the file inside was not kept";
        }
        EXPECT_EQ(tree_of(root_fd), sorted({swapped_in + "/", "moved-away/"}));
        for (const char *name : {swapped_in.c_str(), "moved-away"})
            EXPECT_EQ(unlinkat(root_fd, name, AT_REMOVEDIR), 0) << name;
    }
}

TEST_F(PrivateDirectory, TwoAtOnceGetTwoNames)
{
    private_directory first, second;
    ASSERT_TRUE(make_private_directory(root_fd, &first));
    ASSERT_TRUE(make_private_directory(root_fd, &second));
    EXPECT_STRNE(first.name, second.name);
    EXPECT_EQ(remove_private_directory(&second), private_removed);
    EXPECT_EQ(remove_private_directory(&first), private_removed);
    EXPECT_EQ(tree_of(root_fd), std::vector<std::string>{});
}

struct leftover_case {
    const char *what;
    std::vector<const char *> inside; // entries for build_entry, inside the directory
};

TEST_F(PrivateDirectory, IsRemovedWithWhateverIsLeftInside)
{
    const leftover_case cases[] = {
        {.what = "nothing", .inside = {}},
        {.what = "a half-written file", .inside = {"copy=half"}},
        {.what = "an empty directory", .inside = {"tmp/"}},
        {.what = "a file, a link, a FIFO and a directory",
         .inside = {"copy=half", "copy.link->copy", "pipe=fifo", "tmp/"}},
    };
    enter_root();
    for (const leftover_case &row : cases) {
        SCOPED_TRACE(row.what);
        int free_before = lowest_free_fd();
        private_directory dir;
        ASSERT_TRUE(make_private_directory(root_fd, &dir));
        ASSERT_EQ(fchdir(dir.fd), 0);
        for (const char *entry : row.inside)
            ASSERT_TRUE(build_entry(entry)) << entry;
        ASSERT_EQ(fchdir(root_fd), 0);
        EXPECT_EQ(remove_private_directory(&dir), private_removed) << strerror(errno);
        EXPECT_FALSE(holds(dir.name));
        EXPECT_EQ(lowest_free_fd(), free_before);
    }
}

TEST_F(PrivateDirectory, SaysWhyWhatIsLeftInsideCannotBeRemoved)
{
    sigset_t own = current_mask();
    int free_before = lowest_free_fd();
    private_directory dir;
    ASSERT_TRUE(make_private_directory(root_fd, &dir));
    // Only what lies directly inside is removed: a directory that holds
    // something stays, and with it the private directory.
    ASSERT_TRUE(make_file(dir.fd, "copy", "half"));
    ASSERT_EQ(mkdirat(dir.fd, "tmp", 0700), 0);
    ASSERT_TRUE(make_file(dir.fd, "tmp/scratch", "kept"));
    errno = 0;
    EXPECT_EQ(remove_private_directory(&dir), private_not_removed);
    EXPECT_EQ(errno, ENOTEMPTY) << strerror(errno);
    EXPECT_EQ(tree_of(root_fd),
              sorted({std::string(dir.name) + "/", std::string(dir.name) + "/tmp/",
                      std::string(dir.name) + "/tmp/scratch=644 kept"}));
    EXPECT_TRUE(same_mask(current_mask(), own));
    EXPECT_EQ(lowest_free_fd(), free_before);
}

TEST_F(PrivateDirectory, LeavesAloneADirectoryPutUnderItsNameAfterItWasMovedAway)
{
    private_directory dir;
    ASSERT_TRUE(make_private_directory(root_fd, &dir));
    ASSERT_TRUE(make_file(dir.fd, "mine", "copy"));
    // Another process moves it away and puts its own directory there.
    ASSERT_EQ(renameat(root_fd, dir.name, root_fd, "moved"), 0);
    ASSERT_EQ(mkdirat(root_fd, dir.name, 0700), 0);
    ASSERT_TRUE(make_file(root_fd, std::string(dir.name) + "/theirs", "kept"));
    std::string name = dir.name;
    // It is not reported as removed; what it held goes all the same.
    EXPECT_EQ(remove_private_directory(&dir), private_moved_away);
    EXPECT_EQ(read_file(root_fd, name + "/theirs"), "kept");
    EXPECT_FALSE(holds("moved/mine"));
}

TEST_F(PrivateDirectory, HoldsATerminatingSignalUntilItIsRemoved)
{
    struct sigaction counting = {};
    counting.sa_handler = count_usr1;
    sigemptyset(&counting.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &counting, nullptr), 0);
    // Start from a mask of the caller's own, which must come back whole.
    const sigset_t own = signal_set({SIGWINCH});
    ASSERT_EQ(sigprocmask(SIG_SETMASK, &own, nullptr), 0);
    usr1_deliveries = 0;
    private_directory dir;
    ASSERT_TRUE(make_private_directory(root_fd, &dir));
    EXPECT_TRUE(same_mask(dir.saved_mask, own));
    sigset_t held = current_mask();
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2})
        EXPECT_TRUE(sigismember(&held, signal)) << strsignal(signal);
    ASSERT_EQ(raise(SIGUSR1), 0);
    EXPECT_EQ(usr1_deliveries, 0);
    EXPECT_EQ(remove_private_directory(&dir), private_removed);
    EXPECT_EQ(usr1_deliveries, 1);
    EXPECT_TRUE(same_mask(current_mask(), own));
    EXPECT_FALSE(holds(dir.name));
}

// Exit codes of the forked subject beside the errno it saw.
enum { made_after_all = 250, mask_not_given_back = 251, descriptor_left_open = 252 };

// In a forked child, as the unprivileged user when root: tries to make the
// directory in `parent_fd` with a mask of its own; the errno of the
// failure, or what else went wrong.
int failed_making(int parent_fd)
{
    if (!directory_test::become_unprivileged())
        return directory_test::setup_failed;
    const sigset_t own = signal_set({SIGWINCH});
    if (sigprocmask(SIG_SETMASK, &own, nullptr) != 0)
        return directory_test::setup_failed;
    int free_before = lowest_free_fd();
    private_directory dir;
    if (make_private_directory(parent_fd, &dir))
        return made_after_all;
    int error = errno;
    if (!same_mask(current_mask(), own))
        return mask_not_given_back;
    return lowest_free_fd() == free_before ? error : descriptor_left_open;
}

struct failure_case {
    const char *what;
    const char *parent;
    int error;
};

TEST_F(PrivateDirectory, GivesTheMaskBackWhenItCannotBeMade)
{
    ASSERT_EQ(mkdirat(root_fd, "closed", 0500), 0);
    ASSERT_EQ(directory_test::hand_to_unprivileged(path("closed")), 0);
    ASSERT_EQ(mkdirat(root_fd, "gone", 0700), 0);
    ASSERT_EQ(directory_test::hand_to_unprivileged(path("gone")), 0);
    const failure_case cases[] = {
        {.what = "a parent that is not writable", .parent = "closed", .error = EACCES},
        {.what = "a parent removed after it was opened", .parent = "gone", .error = ENOENT},
    };
    for (const failure_case &row : cases) {
        SCOPED_TRACE(row.what);
        int parent_fd = openat(root_fd, row.parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(parent_fd, 0);
        if (row.error == ENOENT) {
            ASSERT_EQ(unlinkat(root_fd, row.parent, AT_REMOVEDIR), 0);
        }
        int status = directory_test::run_in_child([&] { return failed_making(parent_fd); });
        EXPECT_EQ(directory_test::exit_code(status), row.error);
        close(parent_fd);
    }
    EXPECT_EQ(tree_of(root_fd), std::vector<std::string>{"closed/"});
}

} // namespace
