#include "chdir-long/trusted_source.h"

#include "directory_test_support.h"
#include "skip_or_fail.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// A user id that the user database does not know.
const uid_t unknown_user = 54321;

// A user of the user database that is neither root nor the unprivileged
// one: the third party whose link the other user's may lead to.
uid_t third_user()
{
    uid_t other = directory_test::nobody().uid;
    setpwent();
    uid_t found = 0;
    while (const struct passwd *entry = getpwent())
        if (entry->pw_uid != 0 && entry->pw_uid != other) {
            found = entry->pw_uid;
            break;
        }
    endpwent();
    return found;
}

struct TrustedSourceTest : EnteredScratchDirectoryTest {
    void SetUp() override
    {
        EnteredScratchDirectoryTest::SetUp();
        ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    }
};

// The identity the kernel checks files with, and the supplementary groups.
struct file_identity {
    uid_t user;
    gid_t group;
    std::vector<gid_t> groups;

    bool operator==(const file_identity &other) const
    {
        return user == other.user && group == other.group && groups == other.groups;
    }
};

file_identity current_identity()
{
    file_identity identity = {.user = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))),
                              .group = static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))),
                              .groups = {}};
    int count = getgroups(0, nullptr);
    identity.groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
    if (count > 0)
        identity.groups.resize(static_cast<size_t>(getgroups(count, identity.groups.data())));
    return identity;
}

// What one open gave: the content read through the descriptor (closed) or
// the error, and the refusal.
struct open_result {
    bool opened;
    bool handle; // close-on-exec, above the standard streams, for reading
    std::string content;
    int error;
    walk_refusal_kind refused;
    std::string refused_name;
    bool identity_kept; // the process's own identity afterwards
    bool nothing_left_open;
};

open_result open_source(const std::string &name)
{
    const file_identity before = current_identity();
    int lowest = lowest_free_fd();
    walk_refusal refusal;
    errno = 0;
    int fd = open_trusted_source(name.c_str(), O_RDONLY, &refusal);
    open_result result = {};
    result.opened = fd >= 0;
    result.error = fd >= 0 ? 0 : errno;
    result.refused = refusal.kind;
    result.refused_name = refusal.name ? refusal.name : "";
    free(refusal.name);
    result.identity_kept = current_identity() == before;
    if (fd >= 0) {
        result.handle = fd > 2 && fcntl(fd, F_GETFD) == FD_CLOEXEC &&
                        (fcntl(fd, F_GETFL) & (O_ACCMODE | O_PATH)) == O_RDONLY;
        char block[256];
        ssize_t got;
        while ((got = read(fd, block, sizeof block)) > 0)
            result.content.append(block, static_cast<size_t>(got));
        close(fd);
    }
    result.nothing_left_open = lowest_free_fd() == lowest;
    return result;
}

// The errno an ordinary open of `name` gives, 0 when it opens.
int ordinary_open_error(const std::string &name)
{
    errno = 0;
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    int error = fd >= 0 ? 0 : errno;
    if (fd >= 0)
        close(fd);
    return error;
}

TEST_F(TrustedSourceTest, OpensFilesThroughOwnLinksAsAnOrdinaryOpen)
{
    for (const char *entry : {"f=text", "d/", "d/g=deep", "l->f", "dl->d", "chain->l", "dot->.",
                              "up->d/..", "slashed->d/"})
        ASSERT_TRUE(build_entry(entry)) << entry;
    ASSERT_EQ(symlink(path("d/g").c_str(), "abs"), 0);
    // A target and the rest of the name that only together pass the
    // longest name one call takes.
    std::string dots;
    while (dots.size() < PATH_MAX - 100)
        dots += "./";
    ASSERT_EQ(symlink((dots + "d").c_str(), "long"), 0);
    struct row {
        std::string name;
        const char *content;
    };
    const std::vector<row> rows = {
        {"f", "text"},
        {"l", "text"},
        {"./l", "text"},
        {"chain", "text"},
        {"d/g", "deep"},
        {"dl/g", "deep"},
        {"dl//g", "deep"},
        {"dl/../f", "text"},
        {"dot/dot/chain", "text"},
        {"up/f", "text"},
        {"slashed/g", "deep"},
        {"abs", "deep"},
        {path("dl/g"), "deep"},
        {"/" + path("l"), "text"},
        {"long/" + dots.substr(0, 400) + "g", "deep"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        open_result result = open_source(r.name);
        EXPECT_TRUE(result.opened) << strerror(result.error);
        EXPECT_TRUE(result.handle);
        EXPECT_EQ(result.content, r.content);
        EXPECT_EQ(result.refused, not_refused);
        EXPECT_TRUE(result.nothing_left_open);
    }
}

TEST_F(TrustedSourceTest, FailsWithTheErrorOfAnOrdinaryOpen)
{
    for (const char *entry : {"f=text", "d/", "l->f", "dl->d", "loop->loop", "dangling->none",
                              "empty->", "back->d/../none"})
        build_entry(entry); // "empty->" cannot be made everywhere
    const std::string long_component(NAME_MAX + 1, 'n');
    const std::vector<std::string> names = {"none",
                                            "f/",
                                            "l/",
                                            "f/x",
                                            "l/x",
                                            "loop",
                                            "loop/x",
                                            "dangling",
                                            "empty",
                                            "back",
                                            "dl/none",
                                            "",
                                            "d/" + long_component,
                                            "l/" + long_component};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        int expected = ordinary_open_error(name);
        ASSERT_NE(expected, 0);
        open_result result = open_source(name);
        EXPECT_FALSE(result.opened);
        EXPECT_EQ(result.error, expected) << strerror(result.error);
        EXPECT_EQ(result.refused, not_refused);
        EXPECT_TRUE(result.nothing_left_open);
    }
}

// The kernel's links to open descriptors lead to files no name reaches.
TEST_F(TrustedSourceTest, FollowsTheKernelsLinksToOpenDescriptors)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "piped", 5), 5);
    close(ends[1]);
    ASSERT_EQ(symlink(("/proc/self/fd/" + std::to_string(ends[0])).c_str(), "fdlink"), 0);
    open_result result = open_source("fdlink");
    close(ends[0]);
    EXPECT_TRUE(result.opened) << strerror(result.error);
    EXPECT_EQ(result.content, "piped");
}

// Root meets the links of the unprivileged user, who plays the other user.
struct RootSourceTest : TrustedSourceTest {
    directory_test::unprivileged_user other = directory_test::nobody();

    void SetUp() override
    {
        TrustedSourceTest::SetUp();
        if (!directory_test::running_as_root())
            GTEST_SKIP() << "links of another user's need root to make";
    }

    // Makes the link `name` -> `target` and gives it to `owner`.
    void plant(const std::string &name, const std::string &target, uid_t owner)
    {
        ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0) << name;
        ASSERT_EQ(lchown(name.c_str(), owner, (gid_t)-1), 0) << name;
    }

    void make(const std::string &name, mode_t mode, uid_t owner, gid_t group)
    {
        ASSERT_TRUE(make_file(name, name, mode)) << name;
        ASSERT_EQ(chown(name.c_str(), owner, group), 0) << name;
    }
};

TEST_F(RootSourceTest, AnotherUsersLinkShowsOnlyWhatThatUserMayRead)
{
    make("secret", 0600, 0, 0);
    make("group_secret", 0640, 0, 0);
    make("public", 0644, 0, 0);
    make("their_group", 0640, 0, other.gid);
    make("their_own", 0600, other.uid, other.gid);
    const uid_t third = third_user();
    ASSERT_NE(third, 0u) << "no third user in the user database";
    make("third_own", 0600, third, 0);
    ASSERT_EQ(mkdir("vault", 0700), 0);
    make("vault/file", 0644, 0, 0);
    ASSERT_EQ(mkdir("open", 0755), 0);
    make("open/file", 0644, 0, 0);
    ASSERT_EQ(mkdir("tree", 0755), 0);
    ASSERT_EQ(chown("tree", other.uid, other.gid), 0);
    const std::vector<std::pair<std::string, std::string>> their_links = {
        {"tree/secret", "../secret"},
        {"tree/group", "../group_secret"},
        {"tree/environ", "/proc/self/environ"},
        {"tree/vault", "../vault"},
        {"tree/via_root", "../root_secret"},
        {"tree/chain", "../unknown_public"},
        {"tree/to_third", "../third_link"},
        {"tree/public", "../public"},
        {"tree/their_group", "../their_group"},
        {"tree/own", "../their_own"},
        {"tree/open", "../open"},
        {"tree/via_root_public", "../root_public"},
        {"tree/absolute", path("public")},
    };
    for (const auto &[name, target] : their_links)
        plant(name, target, other.uid);
    plant("root_secret", "secret", 0);
    plant("root_public", "public", 0);
    plant("root_via", "tree/secret", 0);
    const std::string absolute_secret = path("tree/secret");
    plant("root_absolute", absolute_secret, 0);
    plant("unknown_public", "public", unknown_user);
    plant("third_link", "third_own", third);
    struct row {
        std::string name;
        const char *refused_name; // null: opened, reading `content`
        const char *content;
    };
    const std::vector<row> rows = {
        {"tree/secret", "tree/secret", nullptr},
        // Root's own groups would let it read this one.
        {"tree/group", "tree/group", nullptr},
        {"tree/environ", "tree/environ", nullptr},
        {"tree/vault/file", "tree/vault", nullptr},
        {"tree/open/../secret", "tree/open", nullptr},
        {"tree/via_root", "tree/via_root", nullptr},
        {"root_via", "tree/secret", nullptr},
        {"./root_via", "./tree/secret", nullptr},
        {"root_absolute", absolute_secret.c_str(), nullptr},
        // A third user's link met on the way: one identity cannot ask for
        // both, though the third user may read their own file.
        {"tree/to_third", "tree/../third_link", nullptr},
        {"third_link", nullptr, "third_own"},
        // One the user database does not know.
        {"tree/chain", "tree/../unknown_public", nullptr},
        {"unknown_public", "unknown_public", nullptr},
        {"tree/public", nullptr, "public"},
        {"tree/their_group", nullptr, "their_group"},
        {"tree/own", nullptr, "their_own"},
        {"tree/open/file", nullptr, "open/file"},
        {"tree/via_root_public", nullptr, "public"},
        {"tree/absolute", nullptr, "public"},
        {path("tree/public"), nullptr, "public"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        open_result result = open_source(r.name);
        EXPECT_TRUE(result.identity_kept);
        EXPECT_TRUE(result.nothing_left_open);
        if (r.refused_name) {
            EXPECT_FALSE(result.opened);
            EXPECT_EQ(result.error, EPERM);
            EXPECT_EQ(result.refused, foreign_link);
            EXPECT_EQ(result.refused_name, r.refused_name);
        } else {
            EXPECT_TRUE(result.opened) << strerror(result.error);
            EXPECT_TRUE(result.handle);
            EXPECT_EQ(result.content, r.content);
            EXPECT_EQ(result.refused, not_refused);
        }
    }
}

// An error the other user meets that is no refused permission stays the
// ordinary open's.
TEST_F(RootSourceTest, AnotherUsersMissingTargetFailsAsAnOrdinaryOpen)
{
    ASSERT_EQ(mkdir("tree", 0755), 0);
    plant("tree/gone", "../none", other.uid);
    plant("tree/loop", "loop", other.uid);
    for (const char *name : {"tree/gone", "tree/loop"}) {
        SCOPED_TRACE(name);
        open_result result = open_source(name);
        EXPECT_FALSE(result.opened);
        EXPECT_EQ(result.error, ordinary_open_error(name));
        EXPECT_EQ(result.refused, not_refused);
        EXPECT_TRUE(result.identity_kept);
    }
}

// Where the kernel protects links in sticky directories, another user's
// link there fails as the kernel's own open fails, even to a file that user
// may read.
TEST_F(RootSourceTest, ProtectedLinksInStickyDirectoriesFailAsTheKernelDecides)
{
    if (read_file("/proc/sys/fs/protected_symlinks") != "1\n")
        GTEST_SKIP() << "links in sticky directories are not protected here";
    make("public", 0644, 0, 0);
    ASSERT_EQ(mkdir("tmp", 01777), 0);
    ASSERT_EQ(chmod("tmp", 01777), 0);
    plant("tmp/l", "../public", other.uid);
    open_result result = open_source("tmp/l");
    EXPECT_FALSE(result.opened);
    EXPECT_EQ(result.error, EACCES);
    EXPECT_EQ(result.refused, not_refused);
    EXPECT_TRUE(result.identity_kept);
}

// The identity taken is the other user's alone: the groups root holds in
// addition are given back, whatever they were.
TEST_F(RootSourceTest, RootsSupplementaryGroupsComeBack)
{
    int status = directory_test::run_in_child([this] {
        const gid_t extra[] = {0, 4, 27};
        if (setgroups(3, extra) != 0)
            return (int)directory_test::setup_failed;
        make_file("group_secret", "x", 0640);
        if (chown("group_secret", 0, 4) != 0 || mkdir("tree", 0755) != 0 ||
            symlink("../group_secret", "tree/l") != 0 ||
            lchown("tree/l", other.uid, (gid_t)-1) != 0)
            return (int)directory_test::setup_failed;
        const file_identity before = current_identity();
        open_result result = open_source("tree/l");
        bool refused = result.refused == foreign_link && result.refused_name == "tree/l";
        return refused && current_identity() == before ? 0 : 1;
    });
    EXPECT_EQ(directory_test::exit_code(status), 0);
}

} // namespace
