#include "install/compare_mode.h"

#include "file_tree.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

// What happens to "dest" once it is examined by name, before it is opened
// for the comparison: nothing, or another process changes it.
enum change_after_examination {
    no_change,
    replaced_by_equal_file, // another file, of the same content and attributes
    status_changed,         // its mode set again as it was: only the ctime moves
};

change_after_examination pending_change = no_change;

// Sets the mode of `name` again until its ctime is no longer `examined`'s
// (the kernel may keep the time of one tick). Whether it moved.
bool move_ctime(int dir_fd, const char *name, const struct stat &examined)
{
    for (int attempt = 0; attempt < 2000; ++attempt) {
        struct stat now;
        if (fchmodat(dir_fd, name, examined.st_mode & 07777, 0) != 0 ||
            fstatat(dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (now.st_ctim.tv_sec != examined.st_ctim.tv_sec ||
            now.st_ctim.tv_nsec != examined.st_ctim.tv_nsec)
            return true;
        const timespec pause = {.tv_sec = 0, .tv_nsec = 1000000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

using fstatat_function = int (*)(int, const char *, struct stat *, int);

// The race made certain: the system's fstatat, then the pending change of
// "dest". The code under test calls this one, which the test program
// defines again; with 64-bit offsets the system's is fstatat64.
extern "C" int fstatat(int dir_fd, const char *name, struct stat *status, int flags) noexcept
{
    static fstatat_function system_fstatat =
        reinterpret_cast<fstatat_function>(dlsym(RTLD_NEXT, "fstatat64"));
    int result = system_fstatat(dir_fd, name, status, flags);
    change_after_examination change = pending_change;
    if (result != 0 || change == no_change || strcmp(name, "dest") != 0)
        return result;
    pending_change = no_change;
    bool changed = change == replaced_by_equal_file ? renameat(dir_fd, "twin", dir_fd, name) == 0
                                                    : move_ctime(dir_fd, name, *status);
    if (!changed)
        pending_change = change; // left pending: the test sees it was not made
    return result;
}

namespace
{

// What stands at the destination name.
enum dest_shape {
    dest_regular,       // a file with dest_text
    dest_missing,       // nothing
    dest_link_to_equal, // a symbolic link to a file equal to the source
    dest_directory,     // an empty directory
    dest_fifo,          // a named pipe
};

// How owners and groups are set up; the nobody rows need root to chown.
enum owner_setup {
    owners_as_made,           // both files the process's own, no -o or -g
    wanted_self,              // -o and -g name the process's real ids
    wanted_other_uid,         // -o names another user
    wanted_other_gid,         // -g names another group
    dest_owner_nobody,        // the destination belongs to nobody, no -o
    dest_owner_nobody_wanted, // the destination belongs to nobody, -o nobody
    dest_group_nobody,        // the destination's group is nobody's, no -g
    dest_group_nobody_wanted, // the same with -g naming that group
};

// One destination set against one source. Shapes other than dest_regular ignore dest_text and
// dest_mode and are made with installed_mode where they have a mode, so that the mode is not what
// sets them apart.
struct compare_case {
    const char *title;
    const char *source_text;
    mode_t source_mode;
    bool source_through_link; // the source name is a link to the file
    dest_shape shape;
    const char *dest_text;
    mode_t dest_mode;
    // Goes into settings.installed_mode, the mode a destination must already have to be kept.
    mode_t installed_mode;
    owner_setup owners;
    bool copy_expected;
};

// The first row is a full match, and the other rows mostly change one property of it, so a failure
// points at one check. Special bits force a copy even when they agree: 04755 asked and 04755
// present still expects true. The named pipe has an empty source, so that its size does not give
// it away.
const compare_case compare_cases[] = {
    {"identical file", "abc\n", 0644, false, dest_regular, "abc\n", 0755, 0755, owners_as_made,
     false},
    {"two empty files", "", 0644, false, dest_regular, "", 0644, 0644, owners_as_made, false},
    {"same size, other content", "abc\n", 0644, false, dest_regular, "abd\n", 0755, 0755,
     owners_as_made, true},
    {"other size", "abc\n", 0644, false, dest_regular, "abc\n\n", 0755, 0755, owners_as_made, true},
    {"empty destination", "abc\n", 0644, false, dest_regular, "", 0755, 0755, owners_as_made, true},
    {"other mode", "abc\n", 0644, false, dest_regular, "abc\n", 0644, 0755, owners_as_made, true},
    {"destination with set-user-id", "abc\n", 0644, false, dest_regular, "abc\n", 04755, 0755,
     owners_as_made, true},
    {"set-user-id asked and present", "abc\n", 0644, false, dest_regular, "abc\n", 04755, 04755,
     owners_as_made, true},
    {"sticky destination", "abc\n", 0644, false, dest_regular, "abc\n", 01755, 01755,
     owners_as_made, true},
    {"source with set-group-id", "abc\n", 02755, false, dest_regular, "abc\n", 0755, 0755,
     owners_as_made, true},
    {"missing destination", "abc\n", 0644, false, dest_missing, nullptr, 0, 0755, owners_as_made,
     true},
    {"destination is a link to an equal file", "abc\n", 0644, false, dest_link_to_equal, nullptr, 0,
     0755, owners_as_made, true},
    {"destination is a directory", "abc\n", 0644, false, dest_directory, nullptr, 0, 0755,
     owners_as_made, true},
    {"destination is a named pipe", "", 0644, false, dest_fifo, nullptr, 0, 0755, owners_as_made,
     true},
    {"source through a link to an equal file", "abc\n", 0644, true, dest_regular, "abc\n", 0755,
     0755, owners_as_made, false},
    {"owner and group named as they are", "abc\n", 0644, false, dest_regular, "abc\n", 0755, 0755,
     wanted_self, false},
    {"another owner named", "abc\n", 0644, false, dest_regular, "abc\n", 0755, 0755,
     wanted_other_uid, true},
    {"another group named", "abc\n", 0644, false, dest_regular, "abc\n", 0755, 0755,
     wanted_other_gid, true},
    {"destination of another user", "abc\n", 0644, false, dest_regular, "abc\n", 0755, 0755,
     dest_owner_nobody, true},
    {"destination of the named user", "abc\n", 0644, false, dest_regular, "abc\n", 0755, 0755,
     dest_owner_nobody_wanted, false},
    {"destination of another group", "abc\n", 0644, false, dest_regular, "abc\n", 0755, 0755,
     dest_group_nobody, true},
    {"destination of the named group", "abc\n", 0644, false, dest_regular, "abc\n", 0755, 0755,
     dest_group_nobody_wanted, false},
};

bool needs_root(owner_setup owners)
{
    // Depends on the order of owner_setup: the four nobody values come last. A new value that
    // needs root must go after dest_owner_nobody, and one that does not must go before it.
    return owners >= dest_owner_nobody;
}

struct nobody_ids {
    uid_t uid;
    gid_t gid;
};

nobody_ids nobody()
{
    const struct passwd *entry = getpwnam("nobody");
    // The numeric fallback keeps the rows usable on a system without this account, since chown
    // takes ids that have no passwd entry.
    if (entry == nullptr) {
        return {65534, 65534};
    }
    return {entry->pw_uid, entry->pw_gid};
}

struct CompareModeTest : ScratchDirectoryTest {
    // The run's settings as -C leaves them; each row changes its own copy.
    const install_settings compare_settings = {.compare_before_copy = true};
    install_settings settings = compare_settings;

    // Builds the files of `row` in the scratch directory: "source" (or
    // "source-link" to it), and "dest".
    void build(const compare_case &row)
    {
        ASSERT_TRUE(make_file(root_fd, "source", row.source_text, row.source_mode));
        if (row.source_through_link) {
            ASSERT_EQ(symlinkat("source", root_fd, "source-link"), 0);
        }
        switch (row.shape) {
        case dest_regular:
            ASSERT_TRUE(make_file(root_fd, "dest", row.dest_text, row.dest_mode));
            break;
        case dest_missing:
            break;
        case dest_link_to_equal:
            // The linked file matches in content and mode. Following the link would therefore
            // answer "no copy", and the expected copy shows that the link itself is what gets
            // judged.
            ASSERT_TRUE(make_file(root_fd, "equal", row.source_text, row.installed_mode));
            ASSERT_EQ(symlinkat("equal", root_fd, "dest"), 0);
            break;
        case dest_directory:
            ASSERT_EQ(mkdirat(root_fd, "dest", row.installed_mode), 0);
            break;
        case dest_fifo:
            ASSERT_EQ(mkfifoat(root_fd, "dest", row.installed_mode), 0);
            // mkfifoat reduces the mode by the umask: 0755 under a umask of 077 would become 0700,
            // and the mode would then differ as well as the kind.
            ASSERT_EQ(fchmodat(root_fd, "dest", row.installed_mode, 0), 0);
            break;
        }
        // Must come before set_owners, which reads this value when it sets the destination's mode
        // again.
        settings.installed_mode = row.installed_mode;
        set_owners(row.owners);
    }

    // Builds `row`, asks whether a copy is needed, and clears the scratch
    // directory and the settings for the next row.
    void check_row(const compare_case &row)
    {
        SCOPED_TRACE(row.title);
        build(row);
        if (!HasFatalFailure()) {
            std::string source = path(row.source_through_link ? "source-link" : "source");
            int free_before = lowest_free_fd();
            EXPECT_EQ(copy_required(source.c_str(), root_fd, "dest", settings), row.copy_expected);
            EXPECT_EQ(lowest_free_fd(), free_before);
        }
        for (const char *name : {"source", "source-link", "dest", "equal"}) {
            unlinkat(root_fd, name, 0);
        }
        unlinkat(root_fd, "dest", AT_REMOVEDIR);
        settings = compare_settings;
    }

    void set_owners(owner_setup owners)
    {
        nobody_ids other = nobody();
        switch (owners) {
        case owners_as_made:
            break;
        case wanted_self:
            settings.wanted_uid = getuid();
            settings.wanted_gid = getgid();
            break;
        case wanted_other_uid:
            // The destination was made by this process, so an id one higher cannot be its owner.
            // No chown is involved, and the row runs without root.
            settings.wanted_uid = getuid() + 1;
            break;
        case wanted_other_gid:
            settings.wanted_gid = getgid() + 1;
            break;
        case dest_owner_nobody:
        case dest_owner_nobody_wanted:
            // An id of -1 leaves the group as it is, so the owner is the only difference.
            ASSERT_EQ(fchownat(root_fd, "dest", other.uid, -1, 0), 0);
            // chown can clear the set-user-ID and set-group-ID bits, so the mode is set after it.
            ASSERT_EQ(fchmodat(root_fd, "dest", settings.installed_mode, 0), 0);
            // The same file gives opposite answers: without -o the foreign owner forces a copy,
            // while naming that owner makes it a match.
            if (owners == dest_owner_nobody_wanted) {
                settings.wanted_uid = other.uid;
            }
            break;
        case dest_group_nobody:
        case dest_group_nobody_wanted:
            // If the process already had this group, the chown below would change nothing and the
            // row expecting a copy would have no difference to find.
            ASSERT_NE(other.gid, getgid());
            ASSERT_EQ(fchownat(root_fd, "dest", -1, other.gid, 0), 0);
            ASSERT_EQ(fchmodat(root_fd, "dest", settings.installed_mode, 0), 0);
            if (owners == dest_group_nobody_wanted) {
                settings.wanted_gid = other.gid;
            }
            break;
        }
    }
};

TEST_F(CompareModeTest, CopiesUnlessTheDestinationAlreadyMatches)
{
    for (const compare_case &row : compare_cases) {
        // The rows left out here are run by the next test, which skips itself visibly without
        // root.
        if (!needs_root(row.owners)) {
            check_row(row);
        }
    }
}

TEST_F(CompareModeTest, ComparesOwnersAndGroupsOfOtherUsers)
{
    // The effective id decides whether chown may give a file away.
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving the destination to another user or group needs root";
    }
    for (const compare_case &row : compare_cases) {
        if (needs_root(row.owners)) {
            check_row(row);
        }
    }
}

TEST_F(CompareModeTest, NamesTheDestinationRelativeToTheWorkingDirectory)
{
    enter_root();
    ASSERT_TRUE(make_file(AT_FDCWD, "source", "data", 0644));
    ASSERT_TRUE(make_file(AT_FDCWD, "dest", "data", 0755));
    settings.installed_mode = 0755;
    EXPECT_FALSE(copy_required("source", AT_FDCWD, "dest", settings));
    EXPECT_TRUE(copy_required("missing", AT_FDCWD, "dest", settings));
}

struct change_case {
    const char *title;
    change_after_examination change;
    bool copy_expected;
};

// The destination is read only while it is the file examined: any change
// in between, even one that leaves every attribute but the ctime as it
// was, calls for a copy.
TEST_F(CompareModeTest, CopiesWhenTheDestinationChangesAfterItWasExamined)
{
    const change_case cases[] = {
        {"nothing changed", no_change, false},
        {"an equal file put in its place", replaced_by_equal_file, true},
        {"its status changed", status_changed, true},
    };
    settings.installed_mode = 0755;
    for (const change_case &row : cases) {
        SCOPED_TRACE(row.title);
        ASSERT_TRUE(make_file(root_fd, "source", "abc\n", 0644));
        ASSERT_TRUE(make_file(root_fd, "dest", "abc\n", 0755));
        ASSERT_TRUE(make_file(root_fd, "twin", "abc\n", 0755));
        pending_change = row.change;
        EXPECT_EQ(copy_required(path("source").c_str(), root_fd, "dest", settings),
                  row.copy_expected);
        EXPECT_EQ(pending_change, no_change) << "the change was not made";
        pending_change = no_change;
        for (const char *name : {"source", "dest", "twin"})
            unlinkat(root_fd, name, 0);
    }
}

struct unreadable_case {
    const char *title;
    mode_t source_mode;
    // Used for both, so even a destination of mode 0 passes the mode comparison and the failed
    // open is what decides.
    mode_t dest_mode; // also installed_mode
    bool copy_expected;
};

// Everything else matches: only opening can fail.
const unreadable_case unreadable_cases[] = {
    {"destination unreadable", 0644, 0, true},
    {"source unreadable", 0, 0755, true},
    {"both readable", 0644, 0400, false},
};

// Exit codes of the forked subject.
enum { subject_copy = 1, subject_no_copy = 2, subject_leaked = 3, subject_setup_failed = 90 };

TEST_F(CompareModeTest, CopiesWhenAFileCannotBeOpened)
{
    // Root opens any file: as root the question is asked as nobody, who
    // then owns the files.
    nobody_ids other = nobody();
    bool as_root = geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(fchmod(root_fd, 0755), 0);
    }
    for (const unreadable_case &row : unreadable_cases) {
        SCOPED_TRACE(row.title);
        unlinkat(root_fd, "source", 0);
        unlinkat(root_fd, "dest", 0);
        ASSERT_TRUE(make_file(root_fd, "source", "data", row.source_mode));
        ASSERT_TRUE(make_file(root_fd, "dest", "data", row.dest_mode));
        if (as_root) {
            ASSERT_EQ(fchownat(root_fd, "source", other.uid, other.gid, 0), 0);
            ASSERT_EQ(fchownat(root_fd, "dest", other.uid, other.gid, 0), 0);
        }
        settings.installed_mode = row.dest_mode;
        std::string source = path("source");
        fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            if (as_root &&
                (setgroups(0, nullptr) != 0 || setgid(other.gid) != 0 || setuid(other.uid) != 0)) {
                _exit(subject_setup_failed);
            }
            int free_before = lowest_free_fd();
            bool copy = copy_required(source.c_str(), root_fd, "dest", settings);
            if (lowest_free_fd() != free_before) {
                _exit(subject_leaked);
            }
            _exit(copy ? subject_copy : subject_no_copy);
        }
        ASSERT_GT(child, 0);
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), row.copy_expected ? subject_copy : subject_no_copy);
    }
}

// A text of `length` bytes: a repeating pattern, so that a block compared
// against the wrong block of the other file differs.
std::string pattern(size_t length)
{
    std::string text(length, '\0');
    for (size_t i = 0; i < length; i++) {
        // The step of 7 runs through all 26 letters, and i / 4096 shifts the pattern by one more
        // in each block. Block 0 starts with 'a' (0), block 1 with 'v' (28673 % 26 = 21) and block
        // 2 with 'q' (57346 % 26 = 16).
        text[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    }
    return text;
}

struct contents_case {
    const char *title;
    std::string source;
    std::string dest;
    // The expected answer of contents_match, which is also true for a destination that merely
    // continues after the source's last byte.
    bool equal;
};

std::string with_byte_changed(std::string text, size_t at)
{
    // Flips the lowest bit, so the byte is sure to differ: 'a' becomes '`'. The position must be
    // inside the text; the caller's string is untouched because the parameter is a copy.
    text[at] ^= 1;
    return text;
}

TEST_F(CompareModeTest, ComparesContentsBlockByBlock)
{
    // The differences sit at the edges of 4096-byte blocks: offset 4095 ends the first block and
    // 4096 begins the second. In the row with the repeated bytes the lengths are 4196 and 4146, so
    // after one equal block 100 source bytes meet only 50, and bytes left over from the first
    // block would match the rest.
    const contents_case cases[] = {
        {"empty", "", "", true},
        {"one short block", "abc", "abc", true},
        {"exactly one block", pattern(4096), pattern(4096), true},
        {"three blocks and a bit", pattern(3 * 4096 + 10), pattern(3 * 4096 + 10), true},
        {"first byte differs", pattern(9000), with_byte_changed(pattern(9000), 0), false},
        {"last byte of a block differs", pattern(8192), with_byte_changed(pattern(8192), 4095),
         false},
        {"first byte of the second block differs", pattern(8192),
         with_byte_changed(pattern(8192), 4096), false},
        {"last byte differs", pattern(3 * 4096 + 10),
         with_byte_changed(pattern(3 * 4096 + 10), 3 * 4096 + 9), false},
        {"destination shorter", pattern(5000), pattern(4999), false},
        {"destination ends at a block boundary", pattern(4097), pattern(4096), false},
        // The buffer still holds the first block: only the lengths differ.
        {"destination shorter by bytes its first block repeats", pattern(4096) + pattern(100),
         pattern(4096) + pattern(50), false},
        {"destination empty", "x", "", false},
        // Only as far as the source goes: the size check comes first.
        {"destination longer", pattern(4096), pattern(4096) + "tail", true},
    };
    for (const contents_case &row : cases) {
        SCOPED_TRACE(row.title);
        unlinkat(root_fd, "source", 0);
        unlinkat(root_fd, "dest", 0);
        // The contents are passed as C strings, so a zero byte would cut them short; the patterns
        // and the changed bytes contain none.
        ASSERT_TRUE(make_file(root_fd, "source", row.source.c_str(), 0644));
        ASSERT_TRUE(make_file(root_fd, "dest", row.dest.c_str(), 0644));
        // Close-on-exec is set here so that the flag check after the comparison has a known value
        // to find.
        int source_fd = openat(root_fd, "source", O_RDONLY | O_CLOEXEC);
        int dest_fd = openat(root_fd, "dest", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(source_fd, 0);
        ASSERT_GE(dest_fd, 0);
        EXPECT_EQ(contents_match(source_fd, dest_fd), row.equal);
        // Both descriptors still belong to the caller.
        EXPECT_EQ(fcntl(source_fd, F_GETFD), FD_CLOEXEC);
        // close would fail if contents_match had already closed the descriptor.
        EXPECT_EQ(close(source_fd), 0);
        EXPECT_EQ(close(dest_fd), 0);
    }
}

TEST_F(CompareModeTest, AnUnreadableSourceIsNeverEqual)
{
    // Reading a directory fails at once, where an empty file would end.
    int source_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The destination is empty on purpose: if a failed read were taken for the end of the file,
    // both sides would seem to have no bytes and count as equal.
    ASSERT_TRUE(make_file(root_fd, "dest", "", 0644));
    int dest_fd = openat(root_fd, "dest", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(source_fd, 0);
    ASSERT_GE(dest_fd, 0);
    EXPECT_FALSE(contents_match(source_fd, dest_fd));
    close(source_fd);
    close(dest_fd);
}

TEST_F(CompareModeTest, AnUnreadableDestinationIsNeverEqual)
{
    // The source needs some bytes, because the comparison goes only as far as the source does;
    // with an empty one the destination's failing read would not have to matter.
    ASSERT_TRUE(make_file(root_fd, "source", "abc", 0644));
    int source_fd = openat(root_fd, "source", O_RDONLY | O_CLOEXEC);
    // A directory can be opened for reading, but read() on it fails, which gives a read error
    // without depending on permissions, so the test works as root too.
    int dest_fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(source_fd, 0);
    ASSERT_GE(dest_fd, 0);
    EXPECT_FALSE(contents_match(source_fd, dest_fd));
    close(source_fd);
    close(dest_fd);
}

} // namespace
