#include "copy/copy_one_source.h"

#include "copy/backup_names.h"
#include "copy/copy_options.h"
#include "copy/destination.h"
#include "core/progname.h"
#include "directory_test_support.h"
#include "file_tree.h"
#include "hash-table/entry_table.h"
#include "skip_or_fail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{

// ---- Running a copy and catching what it says ----

struct copy_outcome {
    bool ok;
    std::string out;
    std::string err;
};

// Messages as this program prints them, one line each.
std::string diagnostics(const std::vector<std::string> &messages)
{
    // An empty list gives an empty string, so a row without errors also demands that standard
    // error stays silent.
    std::string text;
    for (const std::string &message : messages)
        text += std::string(getprogname()) + ": " + message + "\n";
    return text;
}

// What a destination record holds beyond its names: the error its
// directory met when it was opened, and the directory (relative to the
// working directory) the copy is staged in under the destination's name.
struct destination_extras {
    int dir_error = 0;
    const char *staged_in = nullptr;
    bool made_on_demand = false; // staged_in is made by the engine's call, not beforehand
};

// A staging directory made when the engine asks for it, and its handle.
struct demanded_place {
    const char *name;
    int fd = -1;
};

int make_demanded_place(void *context)
{
    demanded_place *place = static_cast<demanded_place *>(context);
    if (mkdir(place->name, 0700) != 0)
        return -1;
    place->fd = open(place->name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return place->fd;
}

// Copies `source` to `dest` (relative to the working directory) or, with
// `into`, to `dest` relative to the directory `into` opened as the handle.
copy_outcome copy_now(const char *source, const char *dest, const char *into,
                      const cp_options &options, const destination_extras &extras = {})
{
    int dir_fd = AT_FDCWD;
    std::string dest_name = dest;
    if (into) {
        dir_fd = open(into, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dest_name = std::string(into) + "/" + dest;
    }
    demanded_place demanded = {.name = extras.staged_in};
    int stage_fd = extras.staged_in && !extras.made_on_demand
                       ? open(extras.staged_in, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : -1;
    staging_place place = {.at = {.name = dest_name.c_str(), .dir_fd = stage_fd, .relative = dest}};
    if (extras.made_on_demand) {
        place.make = make_demanded_place;
        place.context = &demanded;
    }
    destination where = destination_at(dest_name.c_str(), dir_fd, dest);
    where.dir_error = extras.dir_error;
    where.staging = extras.staged_in ? &place : nullptr;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = copy_one_source(source, &where, &options);
    fflush(stdout);
    copy_outcome outcome = {ok, "", ""};
    outcome.err = testing::internal::GetCapturedStderr();
    outcome.out = testing::internal::GetCapturedStdout();
    if (into)
        close(dir_fd);
    if (stage_fd >= 0)
        close(stage_fd);
    if (demanded.fd >= 0)
        close(demanded.fd);
    return outcome;
}

// Starts from the defaults, so rows differ only in the backup kind. Reporting is on because the
// removal, arrow and unbackup lines show which steps the copy took and in what order.
cp_options verbose_options(backup_kind backup)
{
    cp_options options;
    init_copy_options(&options);
    options.backup_type = backup;
    options.report_actions = true;
    return options;
}

struct CopyOneSourceTest : ScratchDirectoryTest {
    void SetUp() override
    {
        ScratchDirectoryTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        enter_root();
        // The simple backups here end in "~".
        unsetenv("SIMPLE_BACKUP_SUFFIX");
    }

    // Makes the entries in the order given, so a directory must come before its contents and a
    // file before its hard link. The rows show the notation: "a=A" is a file with text A, "d/" a
    // directory, "l->a" a symbolic link and "b=>a" a hard link. A failed assertion here ends build
    // but not the test that called it.
    void build(const std::vector<const char *> &entries)
    {
        for (const char *entry : entries)
            ASSERT_TRUE(build_entry(entry)) << entry << ": " << strerror(errno);
    }
};

// ---- The decision table ----

struct copy_case {
    const char *what;
    std::vector<const char *> before;
    backup_kind backup;
    const char *source;
    const char *dest;
    const char *into = nullptr; // the destination handle's directory, or null
    destination_extras extras = {};
    bool ok;
    // The whole of standard output, so the default demands that nothing was reported.
    const char *out = "";
    std::vector<std::string> errors = {};
    std::vector<const char *> after;
};

const copy_case copy_cases[] = {
    {.what = "a new destination is created with the engine's mode",
     .before = {"a=A"},
     .backup = no_backups,
     .source = "a",
     .dest = "b",
     .ok = true,
     .out = "'a' -> 'b'\n",
     .after = {"a=644 A", "b=600 A"}},
    {.what = "an existing destination is removed first and the removal reported",
     .before = {"a=A", "b=B"},
     .backup = no_backups,
     .source = "a",
     .dest = "b",
     .ok = true,
     .out = "removed 'b'\n'a' -> 'b'\n",
     .after = {"a=644 A", "b=600 A"}},
    {.what = "a missing source",
     .before = {"b=B"},
     .backup = no_backups,
     .source = "missing",
     .dest = "b",
     .ok = false,
     .errors = {"cannot stat 'missing': No such file or directory"},
     .after = {"b=644 B"}},
    {.what = "a directory as source is omitted",
     .before = {"d/", "b=B"},
     .backup = simple_backups,
     .source = "d",
     .dest = "b",
     .ok = false,
     .errors = {"omitting directory 'd'"},
     .after = {"b=644 B", "d/"}},
    {.what = "a destination that cannot be examined",
     .before = {"a=A"},
     .backup = no_backups,
     .source = "a",
     .dest = "a/x",
     .ok = false,
     .errors = {"cannot stat 'a/x': Not a directory"},
     .after = {"a=644 A"}},
    {.what = "the same name",
     .before = {"a=A"},
     .backup = no_backups,
     .source = "a",
     .dest = "a",
     .ok = false,
     .errors = {"'a' and 'a' are the same file"},
     .after = {"a=644 A"}},
    {.what = "the same name spelled differently",
     .before = {"a=A"},
     .backup = no_backups,
     .source = "a",
     .dest = "./a",
     .ok = false,
     .errors = {"'a' and './a' are the same file"},
     .after = {"a=644 A"}},
    {.what = "the same name spelled differently, with backups",
     .before = {"a=A"},
     .backup = simple_backups,
     .source = "./a",
     .dest = "a",
     .ok = false,
     .errors = {"'./a' and 'a' are the same file"},
     .after = {"a=644 A"}},
    {.what = "the same name through the destination handle",
     .before = {"t/", "t/a=A"},
     .backup = numbered_backups,
     .source = "t/a",
     .dest = "a",
     .into = "t",
     .ok = false,
     .errors = {"'t/a' and 't/a' are the same file"},
     .after = {"t/", "t/a=644 A"}},
    {.what = "a source that is a link to the destination",
     .before = {"a=A", "l->a"},
     .backup = no_backups,
     .source = "l",
     .dest = "a",
     .ok = false,
     .errors = {"'l' and 'a' are the same file"},
     .after = {"a=644 A", "l->a"}},
    {.what = "a source that is a link to the destination, with backups",
     .before = {"a=A", "l->a"},
     .backup = numbered_backups,
     .source = "l",
     .dest = "a",
     .ok = false,
     .errors = {"'l' and 'a' are the same file"},
     .after = {"a=644 A", "l->a"}},
    {.what = "a destination that is a second hard link is replaced by a new file",
     .before = {"a=A", "b=>a"},
     .backup = no_backups,
     .source = "a",
     .dest = "b",
     .ok = true,
     .out = "removed 'b'\n'a' -> 'b'\n",
     .after = {"a=644 A", "b=600 A"}},
    {.what = "a destination that is a second hard link becomes the backup",
     .before = {"a=A", "b=>a"},
     .backup = simple_backups,
     .source = "a",
     .dest = "b",
     .ok = true,
     .out = "'a' -> 'b' (backup: 'b~')\n",
     .after = {"a=644 A (2 links)", "b=600 A", "b~=644 A (2 links)"}},
    {.what = "a destination that is a link to the source is replaced, the source untouched",
     .before = {"a=A", "b->a"},
     .backup = no_backups,
     .source = "a",
     .dest = "b",
     .ok = true,
     .out = "removed 'b'\n'a' -> 'b'\n",
     .after = {"a=644 A", "b=600 A"}},
    {.what = "a destination that is a link to the source, with backups",
     .before = {"a=A", "b->a"},
     .backup = simple_backups,
     .source = "a",
     .dest = "b",
     .ok = true,
     .out = "'a' -> 'b' (backup: 'b~')\n",
     .after = {"a=644 A", "b=600 A", "b~->a"}},
    {.what = "a destination that is a link to a third file leaves that file alone",
     .before = {"a=A", "c=C", "b->c"},
     .backup = no_backups,
     .source = "a",
     .dest = "b",
     .ok = true,
     .out = "removed 'b'\n'a' -> 'b'\n",
     .after = {"a=644 A", "b=600 A", "c=644 C"}},
    {.what = "a dangling link as destination is replaced, its target never made",
     .before = {"a=A", "b->nowhere"},
     .backup = no_backups,
     .source = "a",
     .dest = "b",
     .ok = true,
     .out = "removed 'b'\n'a' -> 'b'\n",
     .after = {"a=644 A", "b=600 A"}},
    {.what = "other hard links of the old destination keep the old content",
     .before = {"a=A", "b=B", "o=>b"},
     .backup = no_backups,
     .source = "a",
     .dest = "b",
     .ok = true,
     .out = "removed 'b'\n'a' -> 'b'\n",
     .after = {"a=644 A", "b=600 A", "o=644 B"}},
    {.what = "a directory as destination without backups",
     .before = {"a=A", "d/"},
     .backup = no_backups,
     .source = "a",
     .dest = "d",
     .ok = false,
     .errors = {"cannot overwrite directory 'd' with non-directory 'a'"},
     .after = {"a=644 A", "d/"}},
    {.what = "a directory as destination with backups is not backed up",
     .before = {"a=A", "d/"},
     .backup = simple_backups,
     .source = "a",
     .dest = "d",
     .ok = false,
     .out = "'a' -> 'd'\n",
     .errors = {"cannot create regular file 'd': Is a directory"},
     .after = {"a=644 A", "d/"}},
    {.what = "a directory as destination with numbered backups keeps what it holds",
     .before = {"a=A", "d/", "d/x=X"},
     .backup = numbered_backups,
     .source = "a",
     .dest = "d",
     .ok = false,
     .out = "'a' -> 'd'\n",
     .errors = {"cannot create regular file 'd': Is a directory"},
     .after = {"a=644 A", "d/", "d/x=644 X"}},
    {.what = "a directory kept by a backup fails a staged copy, the staging place left empty",
     .before = {"a=A", "d/", "p/"},
     .backup = simple_backups,
     .source = "a",
     .dest = "d",
     .extras = {.staged_in = "p"},
     .ok = false,
     .out = "'a' -> 'd'\n",
     .errors = {"cannot create regular file 'd': Is a directory"},
     .after = {"a=644 A", "d/", "p/"}},
    {.what = "a destination whose directory was missing is reported as not created",
     .before = {"a=A", "t/"},
     .backup = no_backups,
     .source = "a",
     .dest = "b",
     .into = "t",
     .extras = {.dir_error = ENOENT},
     .ok = false,
     .out = "'a' -> 't/b'\n",
     .errors = {"cannot create regular file 't/b': No such file or directory"},
     .after = {"a=644 A", "t/"}},
    {.what = "the same with backups",
     .before = {"a=A", "t/", "t/b=B"},
     .backup = simple_backups,
     .source = "a",
     .dest = "b",
     .into = "t",
     .extras = {.dir_error = ENOENT},
     .ok = false,
     .out = "'a' -> 't/b'\n",
     .errors = {"cannot create regular file 't/b': No such file or directory"},
     .after = {"a=644 A", "t/", "t/b=644 B"}},
    {.what = "a destination behind a file taken for its directory cannot be examined",
     .before = {"a=A", "t/", "t/b=B"},
     .backup = no_backups,
     .source = "a",
     .dest = "b",
     .into = "t",
     .extras = {.dir_error = ENOTDIR},
     .ok = false,
     .errors = {"cannot stat 't/b': Not a directory"},
     .after = {"a=644 A", "t/", "t/b=644 B"}},
    {.what = "a staged copy is made in its place, the free name left free",
     .before = {"a=A", "p/"},
     .backup = no_backups,
     .source = "a",
     .dest = "b",
     .extras = {.staged_in = "p"},
     .ok = true,
     .out = "'a' -> 'b'\n",
     .after = {"a=644 A", "p/", "p/b=600 A"}},
    {.what = "a staged copy still removes what the name holds",
     .before = {"a=A", "b=B", "p/"},
     .backup = no_backups,
     .source = "a",
     .dest = "b",
     .extras = {.staged_in = "p"},
     .ok = true,
     .out = "removed 'b'\n'a' -> 'b'\n",
     .after = {"a=644 A", "p/", "p/b=600 A"}},
    {.what = "a staged copy still backs up what the name holds",
     .before = {"a=A", "b=B", "p/"},
     .backup = simple_backups,
     .source = "a",
     .dest = "b",
     .extras = {.staged_in = "p"},
     .ok = true,
     .out = "'a' -> 'b' (backup: 'b~')\n",
     .after = {"a=644 A", "b~=644 B", "p/", "p/b=600 A"}},
    {.what = "a staged copy that fails puts the backup back under the free name",
     .before = {"b=B", "p/"},
     .backup = simple_backups,
     .source = "/proc/self/mem",
     .dest = "b",
     .extras = {.staged_in = "p"},
     .ok = false,
     .out = "'/proc/self/mem' -> 'b' (backup: 'b~')\n'b~' -> 'b' (unbackup)\n",
     .errors = {"error reading '/proc/self/mem': Input/output error"},
     .after = {"b=644 B", "p/", "p/b=600 "}},
    {.what = "an empty relative name is the directory itself",
     .before = {"a=A", "t/"},
     .backup = no_backups,
     .source = "a",
     .dest = "",
     .into = "t",
     .ok = false,
     .errors = {"cannot overwrite directory 't/' with non-directory 'a'"},
     .after = {"a=644 A", "t/"}},
    {.what = "a simple backup",
     .before = {"a=A", "b=B"},
     .backup = simple_backups,
     .source = "a",
     .dest = "b",
     .ok = true,
     .out = "'a' -> 'b' (backup: 'b~')\n",
     .after = {"a=644 A", "b=600 A", "b~=644 B"}},
    {.what = "a numbered backup",
     .before = {"a=A", "b=B", "b.~1~=old"},
     .backup = numbered_backups,
     .source = "a",
     .dest = "b",
     .ok = true,
     .out = "'a' -> 'b' (backup: 'b.~2~')\n",
     .after = {"a=644 A", "b.~1~=644 old", "b.~2~=644 B", "b=600 A"}},
    {.what = "a backup named under the destination's directory",
     .before = {"a=A", "t/", "t/b=B"},
     .backup = simple_backups,
     .source = "a",
     .dest = "b",
     .into = "t",
     .ok = true,
     .out = "'a' -> 't/b' (backup: 't/b~')\n",
     .after = {"a=644 A", "t/", "t/b=600 A", "t/b~=644 B"}},
    {.what = "a removal named under the destination's directory",
     .before = {"a=A", "t/", "t/b=B"},
     .backup = no_backups,
     .source = "a",
     .dest = "b",
     .into = "t",
     .ok = true,
     .out = "removed 't/b'\n'a' -> 't/b'\n",
     .after = {"a=644 A", "t/", "t/b=600 A"}},
    {.what = "a simple backup that would replace the source",
     .before = {"b~=S", "b=B"},
     .backup = simple_backups,
     .source = "b~",
     .dest = "b",
     .ok = false,
     .errors = {"backing up 'b' might destroy source;  'b~' not copied"},
     .after = {"b=644 B", "b~=644 S"}},
    {.what = "the same check when the default type turns simple",
     .before = {"t/", "t/b~=S", "t/b=B"},
     .backup = numbered_existing_backups,
     .source = "t/b~",
     .dest = "b",
     .into = "t",
     .ok = false,
     .errors = {"backing up 't/b' might destroy source;  't/b~' not copied"},
     .after = {"t/", "t/b=644 B", "t/b~=644 S"}},
    {.what = "a source merely named like the backup is copied",
     .before = {"s/", "s/b~=S", "b=B", "b~=old"},
     .backup = simple_backups,
     .source = "s/b~",
     .dest = "b",
     .ok = true,
     .out = "'s/b~' -> 'b' (backup: 'b~')\n",
     .after = {"b=600 S", "b~=644 B", "s/", "s/b~=644 S"}},
    {.what = "numbered backups never replace the source",
     .before = {"b~=S", "b=B"},
     .backup = numbered_backups,
     .source = "b~",
     .dest = "b",
     .ok = true,
     .out = "'b~' -> 'b' (backup: 'b.~1~')\n",
     .after = {"b.~1~=644 B", "b=600 S", "b~=644 S"}},
    {.what = "the null device gives an empty regular file",
     .before = {"b=B"},
     .backup = no_backups,
     .source = "/dev/null",
     .dest = "b",
     .ok = true,
     .out = "removed 'b'\n'/dev/null' -> 'b'\n",
     .after = {"b=600 "}},
    {.what = "a source that cannot be opened leaves the destination as it was",
     .before = {"s=socket", "b=B"},
     .backup = simple_backups,
     .source = "s",
     .dest = "b",
     .ok = false,
     .out = "",
     .errors = {"cannot open 's' for reading: No such device or address"},
     .after = {"b=644 B", "s=socket"}},
    {.what = "a staging place made on demand is made only once the source is open",
     .before = {"s=socket", "b=B"},
     .backup = simple_backups,
     .source = "s",
     .dest = "b",
     .extras = {.staged_in = "p", .made_on_demand = true},
     .ok = false,
     .out = "",
     .errors = {"cannot open 's' for reading: No such device or address"},
     .after = {"b=644 B", "s=socket"}},
    {.what = "a staging place made on demand holds the copy",
     .before = {"a=A"},
     .backup = no_backups,
     .source = "a",
     .dest = "b",
     .extras = {.staged_in = "p", .made_on_demand = true},
     .ok = true,
     .out = "'a' -> 'b'\n",
     .after = {"a=644 A", "p/", "p/b=600 A"}},
    {.what = "a copy failing after the destination was made puts the backup back over it",
     .before = {"b=B"},
     .backup = simple_backups,
     .source = "/proc/self/mem",
     .dest = "b",
     .ok = false,
     .out = "'/proc/self/mem' -> 'b' (backup: 'b~')\n'b~' -> 'b' (unbackup)\n",
     .errors = {"error reading '/proc/self/mem': Input/output error"},
     .after = {"b=644 B"}},
    {.what = "a failing copy with a numbered backup under the handle",
     .before = {"t/", "t/b=B"},
     .backup = numbered_backups,
     .source = "/proc/self/mem",
     .dest = "b",
     .into = "t",
     .ok = false,
     .out = "'/proc/self/mem' -> 't/b' (backup: 't/b.~1~')\n't/b.~1~' -> 't/b' (unbackup)\n",
     .errors = {"error reading '/proc/self/mem': Input/output error"},
     .after = {"t/", "t/b=644 B"}},
};

TEST_F(CopyOneSourceTest, DecisionTable)
{
    for (const copy_case &row : copy_cases) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(system(("rm -rf '" + root + "'/*").c_str()), 0);
        build(row.before);
        copy_outcome outcome =
            copy_now(row.source, row.dest, row.into, verbose_options(row.backup), row.extras);
        EXPECT_EQ(outcome.ok, row.ok);
        EXPECT_EQ(outcome.out, row.out);
        EXPECT_EQ(outcome.err, diagnostics(row.errors));
        EXPECT_EQ(tree_of(root_fd), sorted({row.after.begin(), row.after.end()}));
    }
}

// Takes both ways of dealing with an existing destination, removal for b and backup for c, with
// reporting left at its default.
TEST_F(CopyOneSourceTest, QuietWithoutReportActions)
{
    build({"a=A", "b=B", "c=C"});
    cp_options options;
    init_copy_options(&options);
    copy_outcome removed = copy_now("a", "b", nullptr, options);
    // Changes the same options object after the first copy, so the two copies differ only in
    // backup kind and destination.
    options.backup_type = simple_backups;
    copy_outcome backed_up = copy_now("a", "c", nullptr, options);
    EXPECT_TRUE(removed.ok);
    EXPECT_TRUE(backed_up.ok);
    EXPECT_EQ(removed.out + removed.err + backed_up.out + backed_up.err, "");
    EXPECT_EQ(tree_of(root_fd), sorted({"a=644 A", "b=600 A", "c=600 A", "c~=644 C"}));
}

TEST_F(CopyOneSourceTest, MethodLineFollowsTheArrowLine)
{
    build({"a=A", "b=B"});
    cp_options options = verbose_options(no_backups);
    options.report_copy_method = true;
    copy_outcome outcome = copy_now("a", "b", nullptr, options);
    EXPECT_TRUE(outcome.ok);
    // Only the start of the third line is compared. The checks below then require exactly three
    // newlines with one at the very end, so whatever method is named, nothing may follow that
    // line.
    const std::string actions = "removed 'b'\n'a' -> 'b'\ncopy offload: ";
    EXPECT_EQ(outcome.out.substr(0, actions.size()), actions);
    EXPECT_EQ(std::count(outcome.out.begin(), outcome.out.end(), '\n'), 3);
    EXPECT_EQ(outcome.out.back(), '\n');
    EXPECT_EQ(outcome.err, "");
}

TEST_F(CopyOneSourceTest, FifoSourceIsReadToItsEnd)
{
    build({"p=fifo"});
    // Empties the stdio buffers first, so that the child does not inherit output the parent has
    // yet to write.
    fflush(nullptr);
    // Opening a FIFO blocks until the other end is opened too, so the writer has to be a process
    // of its own beside the copy.
    pid_t writer = fork();
    if (writer == 0) {
        // Waits here until the copy opens the FIFO for reading.
        int fd = open("p", O_WRONLY);
        bool written = fd >= 0 && write(fd, "piped", 5) == 5;
        // Closing the only writing end is what lets the copy see the end of its input. _exit
        // leaves without running the exit handlers inherited from the test program.
        _exit(fd >= 0 && close(fd) == 0 && written ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    copy_outcome outcome = copy_now("p", "b", nullptr, verbose_options(no_backups));
    int status = -1;
    // Collects the writer only after the copy has returned; waiting earlier would deadlock, as the
    // writer needs a reader to get past its open.
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_EQ(directory_test::exit_code(status), 0);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.out, "'p' -> 'b'\n");
    EXPECT_EQ(outcome.err, "");
    // The FIFO stays a FIFO and b is a regular file with the bytes read from it, so the copy took
    // the contents and did not recreate the special file.
    EXPECT_EQ(tree_of(root_fd), sorted({"b=600 piped", "p=fifo"}));
}

// ---- Destinations made earlier in the same run ----

struct created_case {
    const char *what;
    backup_kind backup;
    const char *second_source;
    // Applies to the second copy only; the first one is expected to succeed in each row.
    bool second_ok;
    // The standard output of both copies, joined in order.
    const char *out;
    std::vector<std::string> errors = {};
    std::vector<const char *> after;
};

// What a refused second copy leaves: the first copy's line and its file.
const char first_copy_line[] = "'d1/a' -> 't/a'\n";
// Must stay above created_cases, whose rows copy this vector: objects in one source file are
// initialised in the order of their definitions. t/a holds "one" with mode 600, so it is the first
// copy's file.
const std::vector<const char *> first_copy_only = {"d1/",          "d1/a=644 one", "d2/",
                                                   "d2/a=644 two", "t/",           "t/a=600 one"};

// A second copy is let through only where the first result is kept under a new name. Numbered
// backups do that: t/a with text "one" moves to t/a.~1~ before "two" takes its place. The tree
// holds no numbered backup beforehand, so numbered_existing_backups acts like simple_backups here
// and is refused as well.
const created_case created_cases[] = {
    {.what = "a second source of the same name is refused",
     .backup = no_backups,
     .second_source = "d2/a",
     .second_ok = false,
     .out = first_copy_line,
     .errors = {"will not overwrite just-created 't/a' with 'd2/a'"},
     .after = first_copy_only},
    {.what = "the same source named twice is refused",
     .backup = simple_backups,
     .second_source = "d1/a",
     .second_ok = false,
     .out = first_copy_line,
     .errors = {"will not overwrite just-created 't/a' with 'd1/a'"},
     .after = first_copy_only},
    {.what = "the same refusal with backups that turn simple",
     .backup = numbered_existing_backups,
     .second_source = "d2/a",
     .second_ok = false,
     .out = first_copy_line,
     .errors = {"will not overwrite just-created 't/a' with 'd2/a'"},
     .after = first_copy_only},
    {.what = "with numbered backups the first copy becomes a backup",
     .backup = numbered_backups,
     .second_source = "d2/a",
     .second_ok = true,
     .out = "'d1/a' -> 't/a'\n'd2/a' -> 't/a' (backup: 't/a.~1~')\n",
     .after = {"d1/", "d1/a=644 one", "d2/", "d2/a=644 two", "t/", "t/a.~1~=600 one",
               "t/a=600 two"}},
};

TEST_F(CopyOneSourceTest, DestinationsMadeInThisRunAreNotOverwritten)
{
    for (const created_case &row : created_cases) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(system(("rm -rf '" + root + "'/*").c_str()), 0);
        build({"d1/", "d1/a=one", "d2/", "d2/a=two", "t/"});
        cp_options options = verbose_options(row.backup);
        // Begins an empty table for each row. Files of earlier rows are deleted by then, and their
        // inode numbers may be used again.
        start_created_files(&options);
        // Both copies get the same options object, so the second one looks in the table that the
        // first one filled.
        copy_outcome first = copy_now("d1/a", "a", "t", options);
        copy_outcome second = copy_now(row.second_source, "a", "t", options);
        EXPECT_TRUE(first.ok);
        EXPECT_EQ(second.ok, row.second_ok);
        EXPECT_EQ(first.out + second.out, row.out);
        EXPECT_EQ(first.err + second.err, diagnostics(row.errors));
        EXPECT_EQ(tree_of(root_fd), sorted({row.after.begin(), row.after.end()}));
        // The table belongs to this row's options, so it is released before they go out of scope.
        entry_table_free(options.created_files);
    }
}

// Leaves out start_created_files, so the second copy has no record of the first and treats t/a as
// an ordinary existing file: it removes it and copies again.
TEST_F(CopyOneSourceTest, WithoutTheTableTheSameSourceIsCopiedAgain)
{
    build({"d1/", "d1/a=one", "t/"});
    cp_options options = verbose_options(no_backups);
    copy_outcome first = copy_now("d1/a", "a", "t", options);
    copy_outcome second = copy_now("d1/a", "a", "t", options);
    EXPECT_TRUE(first.ok && second.ok);
    EXPECT_EQ(first.out + second.out, "'d1/a' -> 't/a'\nremoved 't/a'\n'd1/a' -> 't/a'\n");
    EXPECT_EQ(first.err + second.err, "");
    EXPECT_EQ(tree_of(root_fd), sorted({"d1/", "d1/a=644 one", "t/", "t/a=600 one"}));
}

TEST_F(CopyOneSourceTest, AFileReplacedSinceItWasMadeMayBeOverwritten)
{
    // The table knows the file by inode: a new file under the name is not it.
    build({"d1/", "d1/a=one", "d2/", "d2/a=two", "t/"});
    cp_options options = verbose_options(no_backups);
    start_created_files(&options);
    // Records the file it makes as t/a in the table.
    copy_outcome first = copy_now("d1/a", "a", "t", options);
    // The new file is made while the first t/a still exists, so the two cannot share an inode
    // number. Removing t/a first could let the file system hand the same number out again, and the
    // copy would then be refused.
    ASSERT_TRUE(build_entry("t/a.new=other"));
    ASSERT_EQ(rename("t/a.new", "t/a"), 0);
    copy_outcome second = copy_now("d2/a", "a", "t", options);
    EXPECT_TRUE(first.ok && second.ok);
    EXPECT_EQ(second.out, "removed 't/a'\n'd2/a' -> 't/a'\n");
    EXPECT_EQ(first.err + second.err, "");
    // The second copy was allowed, but it recorded its own result in turn, so one more copy onto
    // the same name is refused and t/a keeps "two".
    copy_outcome third = copy_now("d1/a", "a", "t", options);
    EXPECT_FALSE(third.ok);
    EXPECT_EQ(third.err, diagnostics({"will not overwrite just-created 't/a' with 'd1/a'"}));
    EXPECT_EQ(tree_of(root_fd),
              sorted({"d1/", "d1/a=644 one", "d2/", "d2/a=644 two", "t/", "t/a=600 two"}));
    entry_table_free(options.created_files);
}

// ---- Character devices that stand for descriptors ----

// In a forked child: a mount namespace of its own (inside a user namespace
// when not root) with a fresh pseudo-terminal file system on /dev/pts, so
// that the first terminal opened there is number 0. False when not allowed.
bool private_terminals()
{
    // Mounting needs a privilege that an ordinary user has only inside a user namespace of their
    // own.
    if (!directory_test::running_as_root()) {
        // Read before unshare, because inside the new namespace the ids show as the overflow id
        // until the maps are written.
        uid_t uid = getuid();
        gid_t gid = getgid();
        // The order is fixed: the kernel lets an unprivileged process write gid_map only after
        // setgroups has been denied. Each map covers a single id that stands for itself, such as
        // "1000 1000 1", so file ownership looks the same as before.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            !directory_test::write_text("/proc/self/setgroups", "deny") ||
            !directory_test::write_text("/proc/self/uid_map",
                                        std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !directory_test::write_text("/proc/self/gid_map",
                                        std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return false;
    } else if (unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    // Mounts are made private first, so that the one that follows does not spread to other
    // namespaces. The ptmxmode option matters because the ptmx node inside a devpts mount has no
    // permissions by default, and open_terminal opens that very node.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0600") == 0;
}

// Opens a new terminal pair; returns the number of its terminal side, or -1.
int open_terminal(int *master)
{
    *master = open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
    // A zero given to TIOCSPTLCK unlocks the terminal side, which cannot be opened while locked.
    // The number comes from the instance mounted on /dev/pts, since its own ptmx node was opened
    // and not /dev/ptmx.
    int unlock = 0, number = -1;
    if (*master < 0 || ioctl(*master, TIOCSPTLCK, &unlock) != 0 ||
        ioctl(*master, TIOCGPTN, &number) != 0)
        return -1;
    return number;
}

// The device of standard input is learned once per process, so each case
// runs in a fresh copy of this program: the test sets up its descriptors,
// then starts the program again with this variable naming the probe, which
// runs before any test and exits with 0 when the mapping is as expected.
const char probe_variable[] = "STDIN_DEVICE_PROBE";
// The exit code of a child that could not start the probe.
constexpr int cannot_restart = 92;

// Standard input is terminal 0 and terminal 1 is open. "/dev/stdin" is a
// link here, so no device stands for a descriptor: terminal 1 is itself,
// not descriptor 1, and so is the null device.
int probe_terminal_siblings(void)
{
    struct stat sibling, terminal, null_device;
    if (stat_following_links(AT_FDCWD, "/dev/pts/1", &sibling) != 0 ||
        stat("/dev/pts/1", &terminal) != 0 ||
        stat_following_links(AT_FDCWD, "/dev/null", &null_device) != 0)
        return 10;
    if (!S_ISCHR(sibling.st_mode) || sibling.st_rdev != terminal.st_rdev)
        return 11;
    return S_ISCHR(null_device.st_mode) && null_device.st_rdev == makedev(1, 3) ? 0 : 12;
}

// Standard input is the null device (minor number 3): nothing is mapped,
// not even a device of the same major number.
int probe_other_input(void)
{
    struct stat zero;
    if (stat_following_links(AT_FDCWD, "/dev/zero", &zero) != 0)
        return 10;
    // /dev/zero is device 1, 5 and shares major number 1 with the null device on standard input.
    // It must still be reported as itself.
    return S_ISCHR(zero.st_mode) && zero.st_rdev == makedev(1, 5) ? 0 : 11;
}

// This program's own name, read before any test changes the working
// directory (an emulator may answer relative to it).
char own_program[4096];

// As a constructor this runs before main, so a restarted program answers the probe and leaves
// before the test framework has started. Without the variable it only stores the program's name.
[[gnu::constructor]] void run_requested_probe(void)
{
    // readlink does not terminate its result, so one byte is kept free for the zero added below.
    ssize_t length = readlink("/proc/self/exe", own_program, sizeof own_program - 1);
    // A failed readlink leaves an empty name. execv then fails in start_probe, and the child ends
    // with cannot_restart.
    own_program[length > 0 ? length : 0] = '\0';
    const char *probe = getenv(probe_variable);
    // Any value other than "terminal" selects the second probe.
    if (probe)
        _exit(strcmp(probe, "terminal") == 0 ? probe_terminal_siblings() : probe_other_input());
}

// Starts this program again with `probe`; returns its exit code.
[[noreturn]] void start_probe(const char *probe)
{
    // execv passes the current environment on, so setting the variable here is enough to tell the
    // new program what to do. Descriptors opened without close-on-exec also survive, which is how
    // the prepared standard input and output reach the probe.
    setenv(probe_variable, probe, 1);
    char *arguments[] = {own_program, nullptr};
    execv(own_program, arguments);
    // Reached only when execv failed, since a successful call does not return.
    _exit(cannot_restart);
}

// Skips (fails under CI) when the probe could not be started.
#define SKIP_WHEN_NOT_RESTARTED(status)                                                            \
    if (directory_test::exit_code(status) == cannot_restart)                                       \
    SKIP_OR_FAIL("this program cannot start itself again here")

TEST_F(CopyOneSourceTest, TerminalOfMinorZeroOnStandardInputLeavesItsSiblingsAlone)
{
    build({"out="});
    int status = directory_test::run_in_child([] {
        int master0, master1;
        if (!private_terminals())
            return (int)directory_test::premise_failed;
        if (open_terminal(&master0) != 0)
            return (int)directory_test::setup_failed;
        int terminal = open("/dev/pts/0", O_RDWR | O_NOCTTY);
        int out = open("out", O_WRONLY);
        if (terminal < 0 || dup2(terminal, STDIN_FILENO) != 0 || out < 0 ||
            dup2(out, STDOUT_FILENO) != 1 || open_terminal(&master1) != 1)
            return (int)directory_test::setup_failed;
        start_probe("terminal");
    });
    if (directory_test::exit_code(status) == directory_test::premise_failed)
        GTEST_SKIP() << "no private pseudo-terminal file system may be mounted here";
    SKIP_WHEN_NOT_RESTARTED(status);
    EXPECT_EQ(directory_test::exit_code(status), 0);
}

TEST_F(CopyOneSourceTest, OtherStandardInputLeavesCharacterDevicesAlone)
{
    int status = directory_test::run_in_child([] {
        int null_fd = open("/dev/null", O_RDONLY);
        // Gives the child a standard input that is a character device but not a terminal.
        if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) != 0)
            return (int)directory_test::setup_failed;
        start_probe("other");
    });
    SKIP_WHEN_NOT_RESTARTED(status);
    EXPECT_EQ(directory_test::exit_code(status), 0);
}

TEST_F(CopyOneSourceTest, StatusFollowsLinksRelativeToTheHandle)
{
    // Nothing named l or d exists in the working directory itself, so a lookup that ignored the
    // handle would fail at once.
    build({"t/", "t/a=xyz", "t/l->a", "t/d->missing"});
    int dir_fd = open("t", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir_fd, 0);
    struct stat status;
    ASSERT_EQ(stat_following_links(dir_fd, "l", &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // The size is that of "xyz" and so belongs to the target; the link itself would report 1, the
    // length of "a".
    EXPECT_EQ(status.st_size, 3);
    // Cleared so that the value checked below comes from this call.
    errno = 0;
    EXPECT_EQ(stat_following_links(dir_fd, "d", &status), -1);
    EXPECT_EQ(errno, ENOENT);
    close(dir_fd);
}

// ---- Races: another process acts while the copy is under way ----

// Everything readable from `fd` until its end.
std::string read_to_end(int fd)
{
    std::string text;
    char block[65536];
    ssize_t got;
    // An interrupted read is tried again; other errors end the loop just as the end of the data
    // does. That end comes only when no process holds the writing side any more, so callers close
    // their own copy first.
    while ((got = read(fd, block, sizeof block)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(block, got);
    return text;
}

// Waits up to ten seconds for `condition`.
bool wait_for(const std::function<bool()> &condition)
{
    // 10000 tries with a pause of 1000 microseconds make up the ten seconds. The condition is
    // tested before the first pause, so one that already holds costs no time.
    for (int tries = 0; tries < 10000; tries++) {
        if (condition())
            return true;
        usleep(1000);
    }
    return false;
}

bool exists(const char *name)
{
    // lstat does not follow links, so a dangling link counts as an existing name.
    struct stat status;
    return lstat(name, &status) == 0;
}

struct child_outcome {
    // 0 or 1 is the result of the copy and setup_failed means that privileges could not be
    // dropped. It stays -1 when the pipes, the fork or the wait failed.
    int exit_code;
    std::string out;
    std::string err;
};

// Copies `source` to `dest` in a child, as the unprivileged user when
// asked. With `stopped`, the child's standard output is an unbuffered,
// already full pipe: the child stops at its first report line, right after
// it has removed or backed up the destination and before it opens
// anything; once `stopped` holds, `meddle` acts as another process would,
// then the pipe is drained and the child goes on.
child_outcome copy_in_child(const char *source, const char *dest, const cp_options &options,
                            const std::function<bool()> &stopped = {},
                            const std::function<void()> &meddle = {}, bool unprivileged = false)
{
    child_outcome outcome = {-1, "", ""};
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        return outcome;
    size_t filled = 0;
    if (stopped) {
        fcntl(out[1], F_SETFL, O_NONBLOCK);
        while (write(out[1], ".", 1) == 1)
            filled++;
        fcntl(out[1], F_SETFL, 0);
    }
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        setvbuf(stdout, nullptr, _IONBF, 0);
        if (unprivileged && !directory_test::become_unprivileged())
            _exit(directory_test::setup_failed);
        const destination where = destination_at(dest, AT_FDCWD, dest);
        _exit(copy_one_source(source, &where, &options) ? 0 : 1);
    }
    close(out[1]), close(err[1]);
    if (child > 0 && stopped && wait_for(stopped))
        meddle();
    std::string all = read_to_end(out[0]);
    outcome.err = read_to_end(err[0]);
    close(out[0]), close(err[0]);
    int status;
    if (child > 0 && waitpid(child, &status, 0) == child)
        outcome.exit_code = directory_test::exit_code(status);
    outcome.out = all.size() >= filled ? all.substr(filled) : "<lost the fill>";
    return outcome;
}

bool replace_with_file(const char *name, const char *text)
{
    // The new file is complete before it takes the name, so the copy can find the old file or the
    // new one but never a missing name. As both exist for a moment, their inode numbers differ,
    // which is what lets a replacement be noticed.
    std::string temporary = std::string(name) + ".new";
    return build_entry(temporary + "=" + text) && rename(temporary.c_str(), name) == 0;
}

struct race_case {
    const char *what;
    std::vector<const char *> before;
    backup_kind backup;
    const char *stopped_when; // this name exists ("+name") or is gone ("-name")
    std::function<void()> meddle;
    int exit_code = 1;
    const char *out;
    std::vector<std::string> errors = {};
    std::vector<const char *> after;
};

// Runs each row: the copy of "a" to "b" stops after it has acted on the
// destination, the row meddles, and the copy goes on, failing unless the
// row says otherwise.
void check_races(CopyOneSourceTest *test, const std::vector<race_case> &cases)
{
    for (const race_case &row : cases) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(system(("rm -rf '" + test->root + "'/*").c_str()), 0);
        test->build(row.before);
        const char *name = row.stopped_when + 1;
        bool wanted = row.stopped_when[0] == '+';
        child_outcome outcome = copy_in_child(
            "a", "b", verbose_options(row.backup), [&] { return exists(name) == wanted; },
            row.meddle);
        EXPECT_EQ(outcome.exit_code, row.exit_code);
        EXPECT_EQ(outcome.out, row.out);
        EXPECT_EQ(outcome.err, diagnostics(row.errors));
        EXPECT_EQ(tree_of(test->root_fd), sorted({row.after.begin(), row.after.end()}));
    }
}

TEST_F(CopyOneSourceTest, RacesWithAnotherProcess)
{
    check_races(
        this, {
                  {.what = "a source replaced once it is open is copied as it was opened",
                   .before = {"a=A", "b=B"},
                   .backup = no_backups,
                   .stopped_when = "-b",
                   .meddle = [] { EXPECT_TRUE(replace_with_file("a", "N")); },
                   .exit_code = 0,
                   .out = "removed 'b'\n'a' -> 'b'\n",
                   .after = {"a=644 N", "b=600 A"}},
                  {.what = "a destination turned into a link after removal is not written through",
                   .before = {"a=A", "b=B", "c=C"},
                   .backup = no_backups,
                   .stopped_when = "-b",
                   .meddle = [] { EXPECT_EQ(symlink("c", "b"), 0); },
                   .out = "removed 'b'\n'a' -> 'b'\n",
                   .errors = {"not writing through dangling symlink 'b'"},
                   .after = {"a=644 A", "b->c", "c=644 C"}},
                  {.what = "a source removed once it is open is still copied whole",
                   .before = {"a=A", "b=B"},
                   .backup = simple_backups,
                   .stopped_when = "+b~",
                   .meddle = [] { EXPECT_EQ(unlink("a"), 0); },
                   .exit_code = 0,
                   .out = "'a' -> 'b' (backup: 'b~')\n",
                   .after = {"b=600 A", "b~=644 B"}},
              });
}

TEST_F(CopyOneSourceTest, WhatAnotherProcessPutUnderTheNameSurvivesAFailedCopy)
{
    check_races(
        this, {
                  {.what = "a destination turned into a dangling link: its target is never made",
                   .before = {"a=A", "b=B"},
                   .backup = simple_backups,
                   .stopped_when = "+b~",
                   .meddle = [] { EXPECT_EQ(symlink("nowhere", "b"), 0); },
                   .out = "'a' -> 'b' (backup: 'b~')\n",
                   .errors = {"not writing through dangling symlink 'b'",
                              "cannot un-backup 'b': File exists"},
                   .after = {"a=644 A", "b->nowhere", "b~=644 B"}},
                  {.what = "a file another process put under the name survives a failed copy",
                   .before = {"a=A", "b=B"},
                   .backup = simple_backups,
                   .stopped_when = "+b~",
                   .meddle = [] { EXPECT_TRUE(build_entry("b=F")); },
                   .out = "'a' -> 'b' (backup: 'b~')\n",
                   .errors = {"cannot create regular file 'b': File exists",
                              "cannot un-backup 'b': File exists"},
                   .after = {"a=644 A", "b=644 F", "b~=644 B"}},
                  {.what = "the same with a numbered backup",
                   .before = {"a=A", "b=B"},
                   .backup = numbered_backups,
                   .stopped_when = "+b.~1~",
                   .meddle = [] { EXPECT_TRUE(build_entry("b=F")); },
                   .out = "'a' -> 'b' (backup: 'b.~1~')\n",
                   .errors = {"cannot create regular file 'b': File exists",
                              "cannot un-backup 'b': File exists"},
                   .after = {"a=644 A", "b.~1~=644 B", "b=644 F"}},
                  {.what = "a file put under the name while the source was being replaced survives",
                   .before = {"a=A", "b=B"},
                   .backup = simple_backups,
                   .stopped_when = "+b~",
                   .meddle =
                       [] {
                           EXPECT_TRUE(replace_with_file("a", "N"));
                           EXPECT_TRUE(build_entry("b=F"));
                       },
                   .out = "'a' -> 'b' (backup: 'b~')\n",
                   .errors = {"cannot create regular file 'b': File exists",
                              "cannot un-backup 'b': File exists"},
                   .after = {"a=644 N", "b=644 F", "b~=644 B"}},
              });
}

// ---- What the user may not do ----

struct permission_case {
    const char *what;
    std::vector<const char *> before;
    backup_kind backup;
    const char *source;
    const char *dest;
    // There is no field for a result, a report or a final tree: each row must fail, report no
    // action and leave the tree as it was.
    std::vector<std::string> errors;
};

TEST_F(CopyOneSourceTest, RefusalsOfTheFileSystemAreReported)
{
    const permission_case cases[] = {
        {.what = "a destination in a directory the user may not change, without backups",
         .before = {"a=A", "r/", "r/b=B"},
         .backup = no_backups,
         .source = "a",
         .dest = "r/b",
         .errors = {"cannot remove 'r/b': Permission denied"}},
        {.what = "the same with backups",
         .before = {"a=A", "r/", "r/b=B"},
         .backup = simple_backups,
         .source = "a",
         .dest = "r/b",
         .errors = {"cannot backup 'r/b': Permission denied"}},
        {.what = "a source in a directory the user may not search",
         .before = {"x/", "x/a=A", "b=B"},
         .backup = no_backups,
         .source = "x/a",
         .dest = "b",
         .errors = {"cannot stat 'x/a': Permission denied"}},
        {.what = "a destination in a directory the user may not search",
         .before = {"a=A", "x/", "x/b=B"},
         .backup = numbered_backups,
         .source = "a",
         .dest = "x/b",
         .errors = {"cannot stat 'x/b': Permission denied"}},
    };
    for (const permission_case &row : cases) {
        SCOPED_TRACE(row.what);
        // Rights are given back before deleting, since the previous row may have left r or x in a
        // state that stops rm.
        ASSERT_EQ(system(("chmod -R u+rwx '" + root + "' && rm -rf '" + root + "'/*").c_str()), 0);
        build(row.before);
        // Comes after build, which needs to create files inside these directories. A row has only
        // one of the two, so errors are hidden and the closing true makes the command succeed.
        ASSERT_EQ(system("chmod 0555 r 2>/dev/null; chmod 0 x 2>/dev/null; true"), 0);
        ASSERT_EQ(directory_test::hand_to_unprivileged(root), 0);
        // Taken after modes and ownership are settled, so a difference later on can only come from
        // the copy.
        std::vector<std::string> before = tree_of(root_fd);
        // Root would pass these permission checks, so the copy runs as the unprivileged user. The
        // empty functions mean that the child is not stopped on the way.
        child_outcome outcome =
            copy_in_child(row.source, row.dest, verbose_options(row.backup), {}, {}, true);
        EXPECT_EQ(outcome.exit_code, 1);
        // Reporting is on, yet nothing may be printed: the refusal comes before any action has
        // been done.
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, diagnostics(row.errors));
        EXPECT_EQ(tree_of(root_fd), before);
    }
}

// ---- Many copies onto one name at once ----

// The texts of the regular files in the directory open as `dir_fd`; sets
// *only_files false when anything else lies there.
std::vector<std::string> file_texts(int dir_fd, bool *only_files)
{
    std::vector<std::string> texts;
    *only_files = true;
    for (const std::string &line : tree_of(dir_fd)) {
        // Copies have mode 600 and files from build 644, so both marks are tried. The text starts
        // five characters after the match: "dest.~1~=644 original" gives "original". Directories
        // and links have neither mark and clear *only_files.
        size_t at = line.find("=600 ");
        if (at == std::string::npos)
            at = line.find("=644 ");
        if (at == std::string::npos)
            *only_files = false;
        else
            texts.push_back(line.substr(at + 5));
    }
    return texts;
}

// Parent and child both form the name from the number, so "s3" is writer 3's source on either
// side.
std::string writer_source(int writer)
{
    char name[16];
    snprintf(name, sizeof name, "s%d", writer);
    return name;
}

TEST_F(CopyOneSourceTest, ConcurrentCopiesOntoOneNameLoseNoFile)
{
    constexpr int writers = 8;
    constexpr int rounds = 60;
    build({"t/", "t/dest=original"});
    int target_fd = open("t", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(target_fd, 0);
    cp_options options;
    init_copy_options(&options);
    options.backup_type = numbered_backups;
    std::vector<std::string> written = {"original"};
    int collisions = 0;
    for (int round = 0; round < rounds && !HasFailure(); round++) {
        std::vector<std::string> texts;
        for (int writer = 0; writer < writers; writer++) {
            char text[64];
            snprintf(text, sizeof text, "round %d writer %d", round, writer);
            texts.push_back(text);
            std::string source = writer_source(writer);
            unlink(source.c_str());
            ASSERT_TRUE(build_entry(source + "=" + texts.back()));
        }
        int release[2], errors[2];
        ASSERT_EQ(pipe(release), 0);
        ASSERT_EQ(pipe(errors), 0);
        fflush(nullptr);
        pid_t children[writers];
        for (int writer = 0; writer < writers; writer++) {
            children[writer] = fork();
            if (children[writer] == 0) {
                close(release[1]);
                dup2(errors[1], STDERR_FILENO);
                char byte;
                if (read(release[0], &byte, 1) != 0)
                    _exit(2);
                std::string source = writer_source(writer);
                const destination dest = destination_at("t/dest", target_fd, "dest");
                _exit(copy_one_source(source.c_str(), &dest, &options) ? 0 : 1);
            }
        }
        close(release[0]);
        close(errors[1]);
        close(release[1]); // every writer starts now
        std::string messages = read_to_end(errors[0]);
        close(errors[0]);
        for (int writer = 0; writer < writers; writer++) {
            int status = -1;
            ASSERT_EQ(waitpid(children[writer], &status, 0), children[writer]);
            int code = directory_test::exit_code(status);
            ASSERT_TRUE(code == 0 || code == 1) << "writer " << writer << " status " << status;
            if (code == 0)
                written.push_back(texts[writer]);
        }
        for (size_t at = messages.find("File exists"); at != std::string::npos;
             at = messages.find("File exists", at + 1))
            collisions++;
        bool only_files;
        std::vector<std::string> present = file_texts(target_fd, &only_files);
        EXPECT_TRUE(only_files) << "round " << round;
        for (const std::string &text : written)
            EXPECT_NE(std::find(present.begin(), present.end(), text), present.end())
                << "lost in round " << round << ": " << text << "\n"
                << messages;
        EXPECT_EQ(present.size(), written.size()) << "round " << round;
    }
    close(target_fd);
    RecordProperty("collisions", collisions);
    printf("creations that found the name taken: %d\n", collisions);
}

} // namespace
