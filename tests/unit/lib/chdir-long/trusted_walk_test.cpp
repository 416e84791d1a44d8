#include "chdir-long/trusted_walk.h"

#include "access_acl.h"
#include "directory_test_support.h"
#include "skip_or_fail.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// A user that is neither root nor the unprivileged one: the third party
// whose links and directories an unprivileged walk meets.
const uid_t third_user = 54321;

struct TrustedWalkTest : EnteredScratchDirectoryTest {
    void SetUp() override
    {
        EnteredScratchDirectoryTest::SetUp();
        ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    }

    // The status of `name` in the scratch directory, following links.
    struct stat status_of(const std::string &name)
    {
        struct stat status = {};
        EXPECT_EQ(stat(name.c_str(), &status), 0) << name;
        return status;
    }
};

// Gives the directory `name` an access ACL that lets `writer` write it, as
// its owner may; the group bits of its mode then show the mask.
int grant_write_acl(const char *name, uid_t writer)
{
    return set_access_acl(name, writer, {.owner = 7, .named_user = 7, .group = 5, .others = 5});
}

// Root, or the user running the tests, gives `name` (a link itself, not
// what it leads to) to `owner`.
int give(const std::string &name, uid_t owner)
{
    return lchown(name.c_str(), owner, (gid_t)-1);
}

bool same_file(int fd, const struct stat &expected)
{
    struct stat status;
    return fstat(fd, &status) == 0 && status.st_dev == expected.st_dev &&
           status.st_ino == expected.st_ino;
}

// What one walk gave: the descriptor (closed) or the error, and the refusal.
struct walk_result {
    bool opened;
    bool same;   // the descriptor was on the expected directory
    bool handle; // path-only, close-on-exec, above the standard streams
    int error;
    walk_refusal_kind refused;
    std::string refused_name;
};

walk_result walk(const std::string &name, const struct stat *expected = nullptr, int options = 0)
{
    const walk_spot here = working_directory_spot();
    walk_spot reached;
    walk_refusal refusal;
    errno = 0;
    walk_result result = {};
    result.opened = walk_trusted(&here, name.c_str(), options, &reached, &refusal) == 0;
    result.error = result.opened ? 0 : errno;
    result.refused = refusal.kind;
    result.refused_name = refusal.name ? refusal.name : "";
    free(refusal.name);
    if (result.opened) {
        result.same = !expected || same_file(reached.fd, *expected);
        result.handle = reached.fd > 2 && (fcntl(reached.fd, F_GETFL) & O_PATH) &&
                        fcntl(reached.fd, F_GETFD) == FD_CLOEXEC;
        close(reached.fd);
    }
    return result;
}

TEST_F(TrustedWalkTest, OpensDirectoriesAndOwnLinksAsPathOnlyHandles)
{
    for (const char *entry :
         {"d/", "d/e/", "d/e/f/", "l->d", "chain->l", "dot->.", "up->d/e/..", "file=x"})
        ASSERT_TRUE(build_entry(entry)) << entry;
    ASSERT_EQ(symlink(path("d/e").c_str(), "abs"), 0);
    const struct stat d = status_of("d"), e = status_of("d/e"), top = status_of(".");
    const struct stat slash = status_of("/");
    struct row {
        std::string name;
        const struct stat *expected;
    };
    const std::vector<row> rows = {
        {"d", &d},           {"d/", &d},
        {"d//e/./f/..", &e}, {"./d/e", &e},
        {"l", &d},           {"l/e", &e},
        {"chain/e/", &e},    {"abs", &e},
        {"dot", &top},       {"dot/l/e", &e},
        {"up", &d},          {".", &top},
        {path("d/e"), &e},   {"//" + root.substr(1) + "/d/e", &e},
        {"/", &slash},       {"d/e/../..", &top},
        {"abs/..", &d},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        int before = lowest_free_fd();
        walk_result result = walk(r.name, r.expected);
        EXPECT_TRUE(result.opened) << strerror(result.error);
        EXPECT_TRUE(result.same);
        EXPECT_TRUE(result.handle);
        EXPECT_EQ(result.refused, not_refused);
        EXPECT_EQ(lowest_free_fd(), before) << "only the handle was left open";
    }
}

TEST_F(TrustedWalkTest, FailsWithTheErrorOfAnOrdinaryOpen)
{
    for (const char *entry : {"d/", "file=x", "filelink->file", "dangling->missing", "loop->loop"})
        ASSERT_TRUE(build_entry(entry)) << entry;
    struct row {
        std::string name;
        int error;
    };
    const std::vector<row> rows = {
        {"missing", ENOENT},   {"d/missing/x", ENOENT},
        {"", ENOENT},          {"file", ENOTDIR},
        {"file/", ENOTDIR},    {"file/x", ENOTDIR},
        {"filelink", ENOTDIR}, {"dangling", ENOENT},
        {"loop", ELOOP},       {"d/" + std::string(NAME_MAX + 1, 'n'), ENAMETOOLONG},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        int before = lowest_free_fd();
        walk_result result = walk(r.name);
        EXPECT_FALSE(result.opened);
        EXPECT_EQ(result.error, r.error) << strerror(result.error);
        EXPECT_EQ(result.refused, not_refused);
        EXPECT_EQ(lowest_free_fd(), before);
        // The kernel's own open agrees.
        errno = 0;
        EXPECT_EQ(open(r.name.c_str(), O_PATH | O_DIRECTORY), -1);
        EXPECT_EQ(errno, r.error);
    }
}

TEST_F(TrustedWalkTest, WalksNamesLongerThanTheKernelTakes)
{
    std::string deep = directory_test::make_nested_directories(40, 200);
    ASSERT_GT(deep.size(), (size_t)PATH_MAX);
    ASSERT_EQ(directory_test::chdir_level_by_level(deep), 0);
    struct stat deepest;
    ASSERT_EQ(stat(".", &deepest), 0);
    ASSERT_EQ(fchdir(root_fd), 0);
    // A link's target is held to the kernel's limit: the rest follows it.
    size_t cut = deep.find('/', 3000);
    ASSERT_EQ(symlink(deep.substr(0, cut).c_str(), "far"), 0);
    for (const std::string &name : {deep, path(deep), "far" + deep.substr(cut)}) {
        walk_result result = walk(name, &deepest);
        EXPECT_TRUE(result.opened) << strerror(result.error);
        EXPECT_TRUE(result.same);
    }
}

TEST_F(TrustedWalkTest, HandlesStayAboveTheStandardStreams)
{
    ASSERT_EQ(mkdir("d", 0755), 0);
    int status = directory_test::run_in_child([] {
        close(0);
        close(1);
        close(2);
        const walk_spot here = working_directory_spot();
        walk_spot reached;
        walk_refusal refusal;
        if (walk_trusted(&here, "d", /*options=*/0, &reached, &refusal) != 0)
            return 1;
        return reached.fd > 2 && fcntl(0, F_GETFD) == -1 ? 0 : 2;
    });
    EXPECT_EQ(directory_test::exit_code(status), 0);
}

// A walk from the working directory, and what it must give: the refusal
// and its name, or the directory reached.
struct refusal_row {
    std::string name;
    walk_refusal_kind refused;
    std::string refused_name;
    const struct stat *expected; // null: any directory
};

void expect_walks(const std::vector<refusal_row> &rows)
{
    for (const refusal_row &r : rows) {
        SCOPED_TRACE(r.name);
        int before = lowest_free_fd();
        walk_result result = walk(r.name, r.expected);
        EXPECT_EQ(result.opened, r.refused == not_refused) << strerror(result.error);
        EXPECT_EQ(result.refused, r.refused);
        EXPECT_EQ(result.refused_name, r.refused_name);
        if (r.refused != not_refused)
            EXPECT_EQ(result.error, EPERM);
        else
            EXPECT_TRUE(result.same);
        EXPECT_EQ(lowest_free_fd(), before);
    }
}

// Root meets the links and directories of the unprivileged user, who plays
// the other user here.
struct RootWalkTest : TrustedWalkTest {
    uid_t other = directory_test::nobody().uid;

    void SetUp() override
    {
        TrustedWalkTest::SetUp();
        if (!directory_test::running_as_root())
            GTEST_SKIP() << "links of another user's need root to make";
    }
};

TEST_F(RootWalkTest, AnotherUsersLinkLeadsOnlyIntoTheirOwnDirectories)
{
    for (const char *entry :
         {"etc/", "home/", "home/own/", "home/own/sub/", "home/etc->../etc", "home/mine->own",
          "home/deep->own/sub", "home/out->own/..", "via->home/etc", "rootlink->etc"})
        ASSERT_TRUE(build_entry(entry)) << entry;
    for (const char *name : {"home/own", "home/own/sub"})
        ASSERT_EQ(chown(name, other, (gid_t)-1), 0);
    for (const char *name : {"home/etc", "home/mine", "home/deep", "home/out"})
        ASSERT_EQ(give(name, other), 0);
    const struct stat own = status_of("home/own"), etc = status_of("etc");
    const std::vector<refusal_row> rows = {
        {"home/etc", foreign_link, "home/etc", nullptr},
        {"home//etc/x", foreign_link, "home//etc", nullptr},
        {path("home/etc"), foreign_link, path("home/etc"), nullptr},
        {"home/out", foreign_link, "home/out", nullptr},
        {"via", foreign_link, "home/etc", nullptr},
        {"home/mine", not_refused, "", &own},
        {"home/deep/..", not_refused, "", &own},
        {"rootlink", not_refused, "", &etc},
    };
    expect_walks(rows);
}

TEST_F(RootWalkTest, RootEntersNoOtherUsersDirectoryInAStickyOne)
{
    for (const char *entry : {"tmp/", "tmp/theirs/", "tmp/theirs/in/", "tmp/mine/", "tmp/l->theirs",
                              "plain/", "plain/theirs/"})
        ASSERT_TRUE(build_entry(entry)) << entry;
    ASSERT_EQ(chmod("tmp", 01777), 0);
    for (const char *name : {"tmp/theirs", "tmp/theirs/in", "plain/theirs"})
        ASSERT_EQ(chown(name, other, (gid_t)-1), 0);
    struct row {
        const char *name;
        walk_refusal_kind refused;
        const char *refused_name;
    };
    const row rows[] = {
        {"tmp/theirs", foreign_directory, "tmp/theirs"},
        {"tmp/theirs/in", foreign_directory, "tmp/theirs"},
        {"tmp/l", foreign_directory, "tmp/theirs"},
        {"tmp/mine", not_refused, ""},
        {"tmp", not_refused, ""},
        {"plain/theirs", not_refused, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        walk_result result = walk(r.name);
        EXPECT_EQ(result.opened, r.refused == not_refused) << strerror(result.error);
        EXPECT_EQ(result.refused, r.refused);
        EXPECT_EQ(result.refused_name, r.refused_name);
    }
}

// Another user's link into their own tree lets ".." climb only through
// that user's directories, in one walk or in walks started from where the
// last one ended; root's links, by name or to an absolute target, lead
// back out as always.
TEST_F(RootWalkTest, DotDotAfterAnotherUsersLinkStaysInTheirTree)
{
    for (const char *entry :
         {"shared/", "homes/", "homes/v/", "homes/v/sub/", "homes/v/rootsub/", "homes/v/rootsub/x/",
          "shared/lnk->../homes/v", "shared/mine->../homes/v", "homes/v/up->..", "homes/v/self->."})
        ASSERT_TRUE(build_entry(entry)) << entry;
    ASSERT_EQ(symlink(path("shared").c_str(), "homes/v/back"), 0);
    for (const char *name : {"homes/v", "homes/v/sub"})
        ASSERT_EQ(chown(name, other, (gid_t)-1), 0);
    for (const char *name : {"shared/lnk", "homes/v/up", "homes/v/self"})
        ASSERT_EQ(give(name, other), 0);
    const struct stat v = status_of("homes/v"), homes = status_of("homes");
    const struct stat rootsub = status_of("homes/v/rootsub"), top = status_of(".");
    const std::vector<refusal_row> rows = {
        {"shared/lnk/..", above_foreign_link, "shared/lnk/..", nullptr},
        {"shared/lnk/../v", above_foreign_link, "shared/lnk/..", nullptr},
        {"shared/lnk/sub/../..", above_foreign_link, "shared/lnk/sub/../..", nullptr},
        {"shared/lnk/self/..", above_foreign_link, "shared/lnk/self/..", nullptr},
        {"shared/lnk/rootsub/x/..", above_foreign_link, "shared/lnk/rootsub/x/..", nullptr},
        {path("shared/lnk/.."), above_foreign_link, path("shared/lnk/.."), nullptr},
        // Their link's own ".." is held to the rule as well.
        {"shared/lnk/up", above_foreign_link, "shared/lnk/..", nullptr},
        {"shared/lnk/sub/..", not_refused, "", &v},
        {"shared/lnk/rootsub", not_refused, "", &rootsub},
        {"shared/lnk/rootsub/..", not_refused, "", &v},
        {"shared/lnk/back/..", not_refused, "", &top},
        {"shared/mine/..", not_refused, "", &homes},
        {"homes/v/sub/../..", not_refused, "", &homes},
    };
    expect_walks(rows);
}

TEST_F(RootWalkTest, ASpotReachedThroughAnotherUsersLinkCarriesTheRule)
{
    for (const char *entry :
         {"shared/", "homes/", "homes/v/", "homes/v/sub/", "shared/lnk->../homes/v"})
        ASSERT_TRUE(build_entry(entry)) << entry;
    for (const char *name : {"homes/v", "homes/v/sub"})
        ASSERT_EQ(chown(name, other, (gid_t)-1), 0);
    ASSERT_EQ(give("shared/lnk", other), 0);
    const walk_spot here = working_directory_spot();
    walk_spot linked, below, up;
    walk_refusal refusal;
    ASSERT_EQ(walk_trusted(&here, "shared/lnk", 0, &linked, &refusal), 0);
    EXPECT_TRUE(linked.steered);
    EXPECT_EQ(linked.link_owner, other);
    // A walk from there by name alone, which needs no link of its own.
    ASSERT_EQ(walk_trusted(&linked, "sub", 0, &below, &refusal), 0);
    EXPECT_TRUE(below.steered);
    EXPECT_EQ(walk_trusted(&below, "..", 0, &up, &refusal), 0);
    close(up.fd);
    for (const walk_spot *from : {&linked, &below}) {
        const char *name = from == &linked ? ".." : "../..";
        for (int options : {0, (int)walk_adopts_last, (int)walk_links_only}) {
            SCOPED_TRACE(std::string(name) + " with options " + std::to_string(options));
            errno = 0;
            EXPECT_EQ(walk_trusted(from, name, options, &up, &refusal), -1);
            EXPECT_EQ(errno, EPERM);
            EXPECT_EQ(refusal.kind, above_foreign_link);
            EXPECT_STREQ(refusal.name, name);
            free(refusal.name);
        }
    }
    close(below.fd);
    close(linked.fd);
    // Root's own walk by name is not steered.
    ASSERT_EQ(walk_trusted(&here, "homes/v", 0, &below, &refusal), 0);
    EXPECT_FALSE(below.steered);
    close(below.fd);
}

// The sticky rule holds wherever someone but the sticky directory's owner
// may write it: others, its group, or a user an access ACL names.
TEST_F(RootWalkTest, TheStickyRuleCoversEveryStickyDirectoryOthersMayWrite)
{
    struct row {
        const char *dir;
        mode_t mode;
        bool acl_write; // an ACL entry lets the other user write
        walk_refusal_kind refused;
    };
    const row rows[] = {
        {"all", 01777, false, foreign_directory},
        {"group", 01775, false, foreign_directory},
        {"group_only", 01770, false, foreign_directory},
        {"others_only", 01757, false, foreign_directory},
        {"acl", 01755, true, foreign_directory},
        {"owner_only", 01755, false, not_refused},
        {"not_sticky", 00777, false, not_refused},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.dir);
        std::string theirs = std::string(r.dir) + "/theirs";
        ASSERT_EQ(mkdir(r.dir, 0755), 0);
        ASSERT_EQ(mkdir(theirs.c_str(), 0755), 0);
        ASSERT_EQ(chown(theirs.c_str(), other, (gid_t)-1), 0);
        ASSERT_EQ(chmod(r.dir, r.mode), 0);
        if (r.acl_write && grant_write_acl(r.dir, other) != 0) {
            if (errno == ENOTSUP)
                SKIP_OR_FAIL("the scratch file system keeps no ACLs");
            FAIL() << strerror(errno);
        }
        for (int options : {0, (int)walk_adopts_last}) {
            walk_result result = walk(theirs, nullptr, options);
            EXPECT_EQ(result.refused, r.refused) << "options " << options;
            EXPECT_EQ(result.opened, r.refused == not_refused);
        }
        // A directory of the sticky directory's owner there is used.
        std::string owners = std::string(r.dir) + "/owners";
        ASSERT_EQ(mkdir(owners.c_str(), 0755), 0);
        EXPECT_TRUE(walk(owners).opened);
    }
}

// Where the kernel protects links in sticky directories, following one of
// a third user's there fails as the kernel's own open fails, even when it
// leads into that user's own directory.
TEST_F(RootWalkTest, ProtectedLinksInStickyDirectoriesFailAsTheKernelDecides)
{
    if (read_file("/proc/sys/fs/protected_symlinks") != "1\n")
        GTEST_SKIP() << "links in sticky directories are not protected here";
    for (const char *entry : {"tmp/", "tmp/theirs/", "tmp/l->theirs"})
        ASSERT_TRUE(build_entry(entry)) << entry;
    ASSERT_EQ(chmod("tmp", 01777), 0);
    ASSERT_EQ(chown("tmp/theirs", other, (gid_t)-1), 0);
    ASSERT_EQ(give("tmp/l", other), 0);
    walk_result result = walk("tmp/l");
    EXPECT_FALSE(result.opened);
    EXPECT_EQ(result.error, EACCES);
    EXPECT_EQ(result.refused, not_refused);
}

// An ordinary user adopts no third user's directory from a sticky one, but
// enters it, and takes one of the sticky directory's owner.
TEST_F(RootWalkTest, AnOrdinaryUserAdoptsOnlyTheirOwnOrTheStickyOwnersDirectory)
{
    for (const char *entry : {"tmp/", "tmp/third/", "tmp/rootdir/", "tmp/mine/"})
        ASSERT_TRUE(build_entry(entry)) << entry;
    ASSERT_EQ(chmod("tmp", 01777), 0);
    ASSERT_EQ(chown("tmp/third", third_user, (gid_t)-1), 0);
    ASSERT_EQ(chown("tmp/mine", other, (gid_t)-1), 0);
    int status = directory_test::run_in_child([] {
        if (!directory_test::become_unprivileged())
            return (int)directory_test::setup_failed;
        struct row {
            const char *name;
            int options;
            walk_refusal_kind refused;
        };
        const row rows[] = {
            {"tmp/third", walk_adopts_last, foreign_directory},
            {"tmp/third", 0, not_refused},
            {"tmp/rootdir", walk_adopts_last, not_refused},
            {"tmp/mine", walk_adopts_last, not_refused},
        };
        int failures = 0;
        for (const row &r : rows) {
            walk_result result = walk(r.name, nullptr, r.options);
            if (result.refused != r.refused || result.opened != (r.refused == not_refused))
                failures++;
        }
        return failures;
    });
    EXPECT_EQ(directory_test::exit_code(status), 0);
}

TEST(SpellRefusalFrom, PutsTheCallersLeadingNameInFrontOfARelativeOne)
{
    struct row {
        const char *name;
        const char *leading;
        size_t length;
        const char *spelled;
    };
    const row rows[] = {
        {".ssh", "home/alice/.ssh/x", 11, "home/alice/.ssh"},
        {".ssh", "/home/alice//.ssh", 13, "/home/alice/.ssh"},
        {"/etc/l", "home/l", 5, "/etc/l"},
        {"x", "x/y", 0, "x"},
    };
    for (const row &r : rows) {
        walk_refusal refusal = {.kind = foreign_link, .name = strdup(r.name)};
        spell_refusal_from(&refusal, r.leading, r.length);
        EXPECT_STREQ(refusal.name, r.spelled);
        free(refusal.name);
    }
}

} // namespace
