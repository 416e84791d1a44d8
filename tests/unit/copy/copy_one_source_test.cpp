#include "copy/copy_one_source.h"

#include "copy/backup_names.h"
#include "copy/copy_options.h"
#include "core/progname.h"
#include "directory_test_support.h"
#include "scratch_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace
{

// ---- Trees of files, built from one-line descriptions and read back ----

// "name=TEXT" a file of mode 0644 holding TEXT, "name->target" a symbolic
// link, "name/" a directory, "name=>other" a hard link to an earlier entry,
// "name=socket" a socket, "name=fifo" a FIFO.
bool build_entry(const std::string &entry)
{
    size_t arrow = entry.find("->");
    if (arrow != std::string::npos)
        return symlink(entry.substr(arrow + 2).c_str(), entry.substr(0, arrow).c_str()) == 0;
    if (entry.back() == '/')
        return mkdir(entry.c_str(), 0755) == 0;
    size_t equals = entry.find('=');
    std::string name = entry.substr(0, equals);
    std::string text = entry.substr(equals + 1);
    if (text.rfind(">", 0) == 0)
        return link(text.substr(1).c_str(), name.c_str()) == 0;
    if (text == "fifo")
        return mkfifo(name.c_str(), 0644) == 0;
    if (text == "socket") {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", name.c_str());
        bool bound = fd >= 0 && bind(fd, (sockaddr *)&address, sizeof address) == 0;
        close(fd);
        return bound;
    }
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    bool written = fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
    return fd >= 0 && close(fd) == 0 && written;
}

std::string file_text(int dir_fd, const char *name)
{
    int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return "<unreadable>";
    std::string text;
    char block[4096];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0)
        text.append(block, got);
    close(fd);
    return text;
}

// What lies under `prefix` (the directory open as dir_fd), one line per
// entry in name order: "name=MODE TEXT" for files (with " (N links)" when
// there are several), "name->target", "name/" (then its entries),
// "name=socket", "name=fifo".
void describe_tree(int dir_fd, const std::string &prefix, std::map<std::string, std::string> *lines)
{
    int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY);
    DIR *stream = fdopendir(fd);
    if (!stream)
        return;
    while (const dirent *entry = readdir(stream)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat status;
        if (fstatat(dir_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        std::string full = prefix + name;
        char text[64];
        if (S_ISREG(status.st_mode)) {
            snprintf(text, sizeof text, "=%o ", (unsigned)(status.st_mode & 07777));
            std::string line = text + file_text(dir_fd, name.c_str());
            if (status.st_nlink > 1)
                line += " (" + std::to_string(status.st_nlink) + " links)";
            (*lines)[full] = full + line;
        } else if (S_ISLNK(status.st_mode)) {
            char target[4096];
            ssize_t length = readlinkat(dir_fd, name.c_str(), target, sizeof target);
            (*lines)[full] = full + "->" + std::string(target, length > 0 ? length : 0);
        } else if (S_ISDIR(status.st_mode)) {
            (*lines)[full] = full + "/";
            int sub = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY);
            if (sub >= 0) {
                describe_tree(sub, full + "/", lines);
                close(sub);
            }
        } else {
            (*lines)[full] = full + (S_ISSOCK(status.st_mode) ? "=socket" : "=fifo");
        }
    }
    closedir(stream);
}

std::vector<std::string> sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The lines of describe_tree, sorted as the expected lists are.
std::vector<std::string> tree_of(int dir_fd)
{
    std::map<std::string, std::string> lines;
    describe_tree(dir_fd, "", &lines);
    std::vector<std::string> tree;
    for (const auto &line : lines)
        tree.push_back(line.second);
    return sorted(tree);
}

// ---- Running a copy and catching what it says ----

struct copy_outcome {
    bool ok;
    std::string out;
    std::string err;
};

// Messages as this program prints them, one line each.
std::string diagnostics(const std::vector<std::string> &messages)
{
    std::string text;
    for (const std::string &message : messages)
        text += std::string(getprogname()) + ": " + message + "\n";
    return text;
}

// Copies `source` to `dest` (relative to the working directory) or, with
// `into`, to `dest` relative to the directory `into` opened as the handle.
copy_outcome copy_now(const char *source, const char *dest, const char *into,
                      const cp_options &options)
{
    int dir_fd = AT_FDCWD;
    std::string dest_name = dest;
    if (into) {
        dir_fd = open(into, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dest_name = std::string(into) + "/" + dest;
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = copy_one_source(source, dest_name.c_str(), dir_fd, dest, &options);
    fflush(stdout);
    copy_outcome outcome = {ok, "", ""};
    outcome.err = testing::internal::GetCapturedStderr();
    outcome.out = testing::internal::GetCapturedStdout();
    if (into)
        close(dir_fd);
    return outcome;
}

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
        select_backup_suffix("~");
    }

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
    const char *into; // the destination handle's directory, or null
    bool ok;
    const char *out;
    std::vector<std::string> errors;
    std::vector<const char *> after;
};

const copy_case copy_cases[] = {
    {"a new destination is created with the engine's mode",
     {"a=A"},
     no_backups,
     "a",
     "b",
     nullptr,
     true,
     "'a' -> 'b'\n",
     {},
     {"a=644 A", "b=600 A"}},
    {"an existing destination is removed first and the removal reported",
     {"a=A", "b=B"},
     no_backups,
     "a",
     "b",
     nullptr,
     true,
     "removed 'b'\n'a' -> 'b'\n",
     {},
     {"a=644 A", "b=600 A"}},
    {"a missing source",
     {"b=B"},
     no_backups,
     "missing",
     "b",
     nullptr,
     false,
     "",
     {"cannot stat 'missing': No such file or directory"},
     {"b=644 B"}},
    {"a directory as source is omitted",
     {"d/", "b=B"},
     simple_backups,
     "d",
     "b",
     nullptr,
     false,
     "",
     {"omitting directory 'd'"},
     {"b=644 B", "d/"}},
    {"a destination that cannot be examined",
     {"a=A"},
     no_backups,
     "a",
     "a/x",
     nullptr,
     false,
     "",
     {"cannot stat 'a/x': Not a directory"},
     {"a=644 A"}},
    {"the same name",
     {"a=A"},
     no_backups,
     "a",
     "a",
     nullptr,
     false,
     "",
     {"'a' and 'a' are the same file"},
     {"a=644 A"}},
    {"the same name spelled differently",
     {"a=A"},
     no_backups,
     "a",
     "./a",
     nullptr,
     false,
     "",
     {"'a' and './a' are the same file"},
     {"a=644 A"}},
    {"the same name spelled differently, with backups",
     {"a=A"},
     simple_backups,
     "./a",
     "a",
     nullptr,
     false,
     "",
     {"'./a' and 'a' are the same file"},
     {"a=644 A"}},
    {"the same name through the destination handle",
     {"t/", "t/a=A"},
     numbered_backups,
     "t/a",
     "a",
     "t",
     false,
     "",
     {"'t/a' and 't/a' are the same file"},
     {"t/", "t/a=644 A"}},
    {"a source that is a link to the destination",
     {"a=A", "l->a"},
     no_backups,
     "l",
     "a",
     nullptr,
     false,
     "",
     {"'l' and 'a' are the same file"},
     {"a=644 A", "l->a"}},
    {"a source that is a link to the destination, with backups",
     {"a=A", "l->a"},
     numbered_backups,
     "l",
     "a",
     nullptr,
     false,
     "",
     {"'l' and 'a' are the same file"},
     {"a=644 A", "l->a"}},
    {"a destination that is a second hard link is replaced by a new file",
     {"a=A", "b=>a"},
     no_backups,
     "a",
     "b",
     nullptr,
     true,
     "removed 'b'\n'a' -> 'b'\n",
     {},
     {"a=644 A", "b=600 A"}},
    {"a destination that is a second hard link becomes the backup",
     {"a=A", "b=>a"},
     simple_backups,
     "a",
     "b",
     nullptr,
     true,
     "'a' -> 'b' (backup: 'b~')\n",
     {},
     {"a=644 A (2 links)", "b=600 A", "b~=644 A (2 links)"}},
    {"a destination that is a link to the source is replaced, the source untouched",
     {"a=A", "b->a"},
     no_backups,
     "a",
     "b",
     nullptr,
     true,
     "removed 'b'\n'a' -> 'b'\n",
     {},
     {"a=644 A", "b=600 A"}},
    {"a destination that is a link to the source, with backups",
     {"a=A", "b->a"},
     simple_backups,
     "a",
     "b",
     nullptr,
     true,
     "'a' -> 'b' (backup: 'b~')\n",
     {},
     {"a=644 A", "b=600 A", "b~->a"}},
    {"a destination that is a link to a third file leaves that file alone",
     {"a=A", "c=C", "b->c"},
     no_backups,
     "a",
     "b",
     nullptr,
     true,
     "removed 'b'\n'a' -> 'b'\n",
     {},
     {"a=644 A", "b=600 A", "c=644 C"}},
    {"a dangling link as destination is replaced, its target never made",
     {"a=A", "b->nowhere"},
     no_backups,
     "a",
     "b",
     nullptr,
     true,
     "removed 'b'\n'a' -> 'b'\n",
     {},
     {"a=644 A", "b=600 A"}},
    {"other hard links of the old destination keep the old content",
     {"a=A", "b=B", "o=>b"},
     no_backups,
     "a",
     "b",
     nullptr,
     true,
     "removed 'b'\n'a' -> 'b'\n",
     {},
     {"a=644 A", "b=600 A", "o=644 B"}},
    {"a directory as destination without backups",
     {"a=A", "d/"},
     no_backups,
     "a",
     "d",
     nullptr,
     false,
     "",
     {"cannot overwrite directory 'd' with non-directory 'a'"},
     {"a=644 A", "d/"}},
    {"a directory as destination with backups is not backed up",
     {"a=A", "d/"},
     simple_backups,
     "a",
     "d",
     nullptr,
     false,
     "'a' -> 'd'\n",
     {"cannot create regular file 'd': Is a directory"},
     {"a=644 A", "d/"}},
    {"a simple backup",
     {"a=A", "b=B"},
     simple_backups,
     "a",
     "b",
     nullptr,
     true,
     "'a' -> 'b' (backup: 'b~')\n",
     {},
     {"a=644 A", "b=600 A", "b~=644 B"}},
    {"a numbered backup",
     {"a=A", "b=B", "b.~1~=old"},
     numbered_backups,
     "a",
     "b",
     nullptr,
     true,
     "'a' -> 'b' (backup: 'b.~2~')\n",
     {},
     {"a=644 A", "b.~1~=644 old", "b.~2~=644 B", "b=600 A"}},
    {"a backup named under the destination's directory",
     {"a=A", "t/", "t/b=B"},
     simple_backups,
     "a",
     "b",
     "t",
     true,
     "'a' -> 't/b' (backup: 't/b~')\n",
     {},
     {"a=644 A", "t/", "t/b=600 A", "t/b~=644 B"}},
    {"a removal named under the destination's directory",
     {"a=A", "t/", "t/b=B"},
     no_backups,
     "a",
     "b",
     "t",
     true,
     "removed 't/b'\n'a' -> 't/b'\n",
     {},
     {"a=644 A", "t/", "t/b=600 A"}},
    {"a simple backup that would replace the source",
     {"b~=S", "b=B"},
     simple_backups,
     "b~",
     "b",
     nullptr,
     false,
     "",
     {"backing up 'b' might destroy source;  'b~' not copied"},
     {"b=644 B", "b~=644 S"}},
    {"the same check when the default type turns simple",
     {"t/", "t/b~=S", "t/b=B"},
     numbered_existing_backups,
     "t/b~",
     "b",
     "t",
     false,
     "",
     {"backing up 't/b' might destroy source;  't/b~' not copied"},
     {"t/", "t/b=644 B", "t/b~=644 S"}},
    {"a source merely named like the backup is copied",
     {"s/", "s/b~=S", "b=B", "b~=old"},
     simple_backups,
     "s/b~",
     "b",
     nullptr,
     true,
     "'s/b~' -> 'b' (backup: 'b~')\n",
     {},
     {"b=600 S", "b~=644 B", "s/", "s/b~=644 S"}},
    {"numbered backups never replace the source",
     {"b~=S", "b=B"},
     numbered_backups,
     "b~",
     "b",
     nullptr,
     true,
     "'b~' -> 'b' (backup: 'b.~1~')\n",
     {},
     {"b.~1~=644 B", "b=600 S", "b~=644 S"}},
    {"the null device gives an empty regular file",
     {"b=B"},
     no_backups,
     "/dev/null",
     "b",
     nullptr,
     true,
     "removed 'b'\n'/dev/null' -> 'b'\n",
     {},
     {"b=600 "}},
    {"a source that cannot be opened puts the backup back",
     {"s=socket", "b=B"},
     simple_backups,
     "s",
     "b",
     nullptr,
     false,
     "'s' -> 'b' (backup: 'b~')\n'b~' -> 'b' (unbackup)\n",
     {"cannot open 's' for reading: No such device or address"},
     {"b=644 B", "s=socket"}},
    {"a copy failing after the destination was made puts the backup back over it",
     {"b=B"},
     simple_backups,
     "/proc/self/mem",
     "b",
     nullptr,
     false,
     "'/proc/self/mem' -> 'b' (backup: 'b~')\n'b~' -> 'b' (unbackup)\n",
     {"error reading '/proc/self/mem': Input/output error"},
     {"b=644 B"}},
    {"a failing copy with a numbered backup under the handle",
     {"t/", "t/b=B"},
     numbered_backups,
     "/proc/self/mem",
     "b",
     "t",
     false,
     "'/proc/self/mem' -> 't/b' (backup: 't/b.~1~')\n't/b.~1~' -> 't/b' (unbackup)\n",
     {"error reading '/proc/self/mem': Input/output error"},
     {"t/", "t/b=644 B"}},
};

TEST_F(CopyOneSourceTest, DecisionTable)
{
    for (const copy_case &row : copy_cases) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(system(("rm -rf '" + root + "'/*").c_str()), 0);
        build(row.before);
        copy_outcome outcome =
            copy_now(row.source, row.dest, row.into, verbose_options(row.backup));
        EXPECT_EQ(outcome.ok, row.ok);
        EXPECT_EQ(outcome.out, row.out);
        EXPECT_EQ(outcome.err, diagnostics(row.errors));
        EXPECT_EQ(tree_of(root_fd), sorted({row.after.begin(), row.after.end()}));
    }
}

TEST_F(CopyOneSourceTest, QuietWithoutReportActions)
{
    build({"a=A", "b=B", "c=C"});
    cp_options options;
    init_copy_options(&options);
    copy_outcome removed = copy_now("a", "b", nullptr, options);
    options.backup_type = simple_backups;
    copy_outcome backed_up = copy_now("a", "c", nullptr, options);
    EXPECT_TRUE(removed.ok);
    EXPECT_TRUE(backed_up.ok);
    EXPECT_EQ(removed.out + removed.err + backed_up.out + backed_up.err, "");
    EXPECT_EQ(tree_of(root_fd), sorted({"a=644 A", "b=600 A", "c=600 A", "c~=644 C"}));
}

TEST_F(CopyOneSourceTest, FifoSourceIsReadToItsEnd)
{
    build({"p=fifo"});
    fflush(nullptr);
    pid_t writer = fork();
    if (writer == 0) {
        int fd = open("p", O_WRONLY);
        bool written = fd >= 0 && write(fd, "piped", 5) == 5;
        _exit(fd >= 0 && close(fd) == 0 && written ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    copy_outcome outcome = copy_now("p", "b", nullptr, verbose_options(no_backups));
    int status = -1;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_EQ(directory_test::exit_code(status), 0);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.out, "'p' -> 'b'\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(tree_of(root_fd), sorted({"b=600 piped", "p=fifo"}));
}

} // namespace
