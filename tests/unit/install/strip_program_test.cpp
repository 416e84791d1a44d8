#include "install/caller_signals.h"
#include "install/private_directory.h"
#include "install/spawn_with_path_search.h"
#include "install/strip_program.h"

#include "file_tree.h"
#include "signal_masks.h"
#include "skip_or_fail.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <limits.h>
#include <string>

namespace
{

const char program_prefix[] = "strip_program_test: ";
const char abnormal_end[] = "strip_program_test: strip process terminated abnormally\n";

// Unset, as opposed to any text.
const char *const path_unset = nullptr;

// Whether no child of this process is left, ended or not.
bool no_child_left()
{
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Sets PATH (null: unsets it) for a scope, and gives back the old value.
struct path_scope {
    std::string old_value;
    bool was_set;

    explicit path_scope(const char *value)
    {
        const char *old = getenv("PATH");
        was_set = old != nullptr;
        if (was_set) {
            old_value = old;
        }
        if (value == nullptr) {
            unsetenv("PATH");
        } else {
            setenv("PATH", value, 1);
        }
    }

    ~path_scope()
    {
        if (was_set) {
            setenv("PATH", old_value.c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }
};

struct StripProgramTest : ScratchDirectoryTest {
    void SetUp() override
    {
        ScratchDirectoryTest::SetUp();
        enter_root();
        setenv("STRIP_MARK", "inherited", 1);
    }

    void TearDown() override
    {
        unsetenv("STRIP_MARK");
        ScratchDirectoryTest::TearDown();
    }

    // A script that records who it is, its argument count, its first
    // argument and STRIP_MARK in the file "record", then runs `tail`.
    bool make_recorder(const std::string &name, const char *who, const char *tail = "exit 0")
    {
        return make_file(name,
                         std::string("#!/bin/sh\nprintf '%s %s %s %s' ") + who +
                             " \"$#\" \"$1\" \"$STRIP_MARK\" > '" + path("record") + "'\n" + tail +
                             "\n",
                         0755);
    }

    // The programs the cases run: recorders in the working directory and
    // in b and c, one that cannot be executed in a, one that is no program
    // in garbage, a regular file where a directory is looked for, and
    // programs that fail in different ways.
    void make_programs()
    {
        ASSERT_TRUE(make_recorder("mystrip", "cwd"));
        for (const char *dir : {"a", "b", "c", "garbage"}) {
            ASSERT_EQ(mkdir(dir, 0755), 0);
        }
        ASSERT_TRUE(make_recorder("b/mystrip", "b"));
        ASSERT_TRUE(make_recorder("c/mystrip", "c"));
        ASSERT_TRUE(make_recorder("a/mystrip", "a"));
        ASSERT_EQ(chmod("a/mystrip", 0644), 0);
        ASSERT_TRUE(make_file("garbage/mystrip", "\177 not a program\n", 0755));
        ASSERT_TRUE(make_file("plainfile", "", 0755));
        ASSERT_TRUE(make_recorder("fails", "fails", "exit 1"));
        ASSERT_TRUE(make_recorder("killed", "killed", "kill -KILL $$"));
        ASSERT_TRUE(make_recorder("exits127", "exits127", "exit 127"));
        ASSERT_TRUE(make_recorder("loud", "loud", "echo 'strip says hi' >&2"));
    }
};

struct strip_case {
    const char *command;
    const char *path; // PATH during the call, or path_unset
    const char *dest_name;
    bool stripped;
    const char *diagnostics; // everything on standard error
    const char *record;      // what the program recorded, unreadable_file if it did not run
};

const strip_case strip_cases[] = {
    // A name with a slash is executed without any search.
    {"./mystrip", "b", "file", true, "", "cwd 1 file inherited"},
    {"./missing", "b", "file", false, abnormal_end, unreadable_file},
    // Destination names that would read as options get ./ in front.
    {"./mystrip", "b", "-x", true, "", "cwd 1 ./-x inherited"},
    {"./mystrip", "b", "-", true, "", "cwd 1 ./- inherited"},
    {"./mystrip", "b", "--", true, "", "cwd 1 ./-- inherited"},
    {"./mystrip", "b", "a-x", true, "", "cwd 1 a-x inherited"},
    {"./mystrip", "b", "sub/-x", true, "", "cwd 1 sub/-x inherited"},
    // Without PATH the system's default list is searched, never the
    // working directory.
    {"mystrip", path_unset, "file", false, abnormal_end, unreadable_file},
    {"true", path_unset, "file", true, "", unreadable_file},
    // An empty PATH is one empty element: the working directory.
    {"mystrip", "", "file", true, "", "cwd 1 file inherited"},
    // Empty elements anywhere stand for the working directory.
    {"mystrip", "/nonexistent::b", "file", true, "", "cwd 1 file inherited"},
    {"mystrip", ":b", "file", true, "", "cwd 1 file inherited"},
    {"mystrip", "/nonexistent:", "file", true, "", "cwd 1 file inherited"},
    {"mystrip", "b:", "file", true, "", "b 1 file inherited"},
    // The first directory holding the program wins.
    {"mystrip", "b:c", "file", true, "", "b 1 file inherited"},
    {"mystrip", "c:b", "file", true, "", "c 1 file inherited"},
    // Missing, unexecutable and not-a-directory elements are passed over.
    {"mystrip", "/nonexistent:c", "file", true, "", "c 1 file inherited"},
    {"mystrip", "a:c", "file", true, "", "c 1 file inherited"},
    {"mystrip", "plainfile:c", "file", true, "", "c 1 file inherited"},
    // Any other execution error ends the search: no shell is tried.
    {"mystrip", "garbage:c", "file", false, abnormal_end, unreadable_file},
    {"mystrip", "/nonexistent:a", "file", false, abnormal_end, unreadable_file},
    // Failing programs.
    {"./fails", "b", "file", false, abnormal_end, "fails 1 file inherited"},
    {"./killed", "b", "file", false, abnormal_end, "killed 1 file inherited"},
    {"./exits127", "b", "file", false, abnormal_end, "exits127 1 file inherited"},
    // The program shares standard error.
    {"./loud", "b", "file", true, "strip says hi\n", "loud 1 file inherited"},
};

TEST_F(StripProgramTest, RunsTheStripProgramFoundAsThePathSays)
{
    make_programs();
    for (const strip_case &row : strip_cases) {
        SCOPED_TRACE(std::string(row.command) + " PATH=" + (row.path ? row.path : "(unset)") + " " +
                     row.dest_name);
        unlink("record");
        bool stripped;
        testing::internal::CaptureStderr();
        {
            path_scope scope(row.path);
            stripped = run_strip_program(row.command, row.dest_name, 022);
        }
        std::string diagnostics = testing::internal::GetCapturedStderr();
        EXPECT_EQ(stripped, row.stripped);
        EXPECT_EQ(diagnostics, row.diagnostics);
        EXPECT_EQ(read_file("record"), row.record);
        EXPECT_TRUE(no_child_left());
    }
}

// Runs `body` in a forked child with standard error going to a pipe, and
// returns what it printed; *status receives its wait status.
std::string run_capturing_stderr(const std::function<int()> &body, int *status)
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return "(no pipe)";
    }
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        dup2(pipe_fds[1], STDERR_FILENO);
        _exit(body());
    }
    close(pipe_fds[1]);
    std::string printed;
    char block[512];
    ssize_t got;
    while ((got = read(pipe_fds[0], block, sizeof block)) > 0) {
        printed.append(block, static_cast<size_t>(got));
    }
    close(pipe_fds[0]);
    *status = -1;
    if (child < 0 || waitpid(child, status, 0) != child) {
        return "(no child)";
    }
    return printed;
}

// Exit codes of the forked subjects.
enum { subject_stripped = 0, subject_failed = 1, subject_setup_failed = 90 };

// In a forked child: leaves this process unable to create another one.
bool forbid_new_processes()
{
    if (geteuid() == 0) {
        const struct passwd *entry = getpwnam("nobody");
        uid_t uid = entry != nullptr ? entry->pw_uid : 65534;
        gid_t gid = entry != nullptr ? entry->pw_gid : 65534;
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            return false;
        }
    }
    struct rlimit none = {0, 0};
    return setrlimit(RLIMIT_NPROC, &none) == 0;
}

TEST_F(StripProgramTest, SaysWhenNoChildCanBeCreated)
{
    make_programs();
    struct naming_case {
        const char *command;
        const char *message;
    };
    const naming_case cases[] = {
        {"strip", "cannot run 'strip': "},
        {"./mystrip", "cannot run strip program './mystrip': "},
        {"strip ", "cannot run strip program 'strip ': "},
    };
    for (const naming_case &row : cases) {
        SCOPED_TRACE(row.command);
        int status;
        std::string printed = run_capturing_stderr(
            [&row] {
                if (!forbid_new_processes()) {
                    return static_cast<int>(subject_setup_failed);
                }
                return static_cast<int>(run_strip_program(row.command, "file", 022)
                                            ? subject_stripped
                                            : subject_failed);
            },
            &status);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), subject_setup_failed);
        EXPECT_EQ(WEXITSTATUS(status), subject_failed);
        EXPECT_EQ(printed, program_prefix + std::string(row.message) + strerror(EAGAIN) + "\n");
    }
}

TEST_F(StripProgramTest, SaysWhenTheWaitFails)
{
    make_programs();
    int status;
    // Children of a process that ignores their end are never waited for.
    std::string printed = run_capturing_stderr(
        [] {
            signal(SIGCHLD, SIG_IGN);
            return static_cast<int>(run_strip_program("./mystrip", "file", 022) ? subject_stripped
                                                                                : subject_failed);
        },
        &status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), subject_failed);
    EXPECT_EQ(printed,
              program_prefix + std::string("waiting for strip: ") + strerror(ECHILD) + "\n");
    // The program itself ran.
    EXPECT_EQ(read_file("record"), "cwd 1 file inherited");
}

// Whether the file holds `text` anywhere.
bool file_contains(const std::string &name, const std::string &text)
{
    return read_file(name).find(text) != std::string::npos;
}

TEST_F(StripProgramTest, TheSystemStripRemovesSymbols)
{
    if (access("/usr/bin/strip", X_OK) != 0) {
        SKIP_OR_FAIL("no /usr/bin/strip (binutils)");
    }
    if (access("/usr/bin/cc", X_OK) != 0) {
        SKIP_OR_FAIL("no C compiler at /usr/bin/cc");
    }
    ASSERT_TRUE(make_file("small.c",
                          "#include <stdio.h>\n"
                          "static int unique_symbol_name(void) { return 42; }\n"
                          "int main(void) { printf(\"%d\\n\", unique_symbol_name()); }\n",
                          0644));
    ASSERT_EQ(system("/usr/bin/cc -g -O0 -o small small.c"), 0);
    ASSERT_TRUE(file_contains("small", "unique_symbol_name"));
    ASSERT_TRUE(file_contains("small", ".symtab"));
    path_scope scope("/nonexistent:/usr/bin");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(run_strip_program("strip", "small", 022));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(file_contains("small", ".symtab"));
    EXPECT_FALSE(file_contains("small", "unique_symbol_name"));
    // Still the same program.
    FILE *output = popen("./small", "r");
    ASSERT_NE(output, nullptr);
    char line[16] = "";
    EXPECT_NE(fgets(line, sizeof line, output), nullptr);
    EXPECT_EQ(pclose(output), 0);
    EXPECT_STREQ(line, "42\n");
}

TEST_F(StripProgramTest, TheSystemStripRefusesAFileThatIsNoProgram)
{
    if (access("/usr/bin/strip", X_OK) != 0) {
        SKIP_OR_FAIL("no /usr/bin/strip (binutils)");
    }
    ASSERT_TRUE(make_file("-text", "just text\n", 0644));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(run_strip_program("/usr/bin/strip", "-text", 022));
    std::string diagnostics = testing::internal::GetCapturedStderr();
    // The program's own complaint names ./-text, then ours follows.
    EXPECT_NE(diagnostics.find("./-text"), std::string::npos) << diagnostics;
    ASSERT_GE(diagnostics.size(), strlen(abnormal_end));
    EXPECT_EQ(diagnostics.substr(diagnostics.size() - strlen(abnormal_end)), abnormal_end);
    EXPECT_EQ(read_file("-text"), "just text\n");
}

TEST(SpawnAttributesTest, KeepsFlagsBelow128)
{
    spawn_attributes attributes;
    attributes.flags = 0xffff;
    EXPECT_EQ(spawn_attributes_init(&attributes), 0);
    EXPECT_EQ(attributes.flags, 0);
    EXPECT_EQ(spawn_attributes_set_flags(&attributes, child_by_vfork), 0);
    EXPECT_EQ(attributes.flags, child_by_vfork);
    EXPECT_EQ(spawn_attributes_set_flags(&attributes, 127), 0);
    EXPECT_EQ(attributes.flags, 127);
    EXPECT_EQ(spawn_attributes_set_flags(&attributes, 128), EINVAL);
    EXPECT_EQ(spawn_attributes_set_flags(&attributes, 0x10000 | child_by_vfork), EINVAL);
    EXPECT_EQ(attributes.flags, 127);
    EXPECT_EQ(spawn_attributes_release(&attributes), 0);
}

TEST_F(StripProgramTest, SpawnsByForkOrVforkWithTheGivenArguments)
{
    make_programs();
    char *argv[] = {const_cast<char *>("mystrip"), const_cast<char *>("one"),
                    const_cast<char *>("two"), nullptr};
    char *envp[] = {const_cast<char *>("STRIP_MARK=given"), nullptr};
    spawn_attributes by_fork;
    spawn_attributes_init(&by_fork);
    spawn_attributes_set_flags(&by_fork, 0x01);
    spawn_attributes by_vfork;
    spawn_attributes_init(&by_vfork);
    spawn_attributes_set_flags(&by_vfork, child_by_vfork | 0x01);
    path_scope scope("c");
    for (const spawn_attributes *attributes :
         {&by_fork, &by_vfork, static_cast<spawn_attributes *>(nullptr)}) {
        SCOPED_TRACE(attributes != nullptr ? attributes->flags : -1);
        unlink("record");
        pid_t child = 0;
        ASSERT_EQ(
            spawn_with_path_search(&child, "mystrip", /*actions=*/nullptr, attributes, argv, envp),
            0);
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(read_file("record"), "c 2 one given");
        ASSERT_EQ(spawn_with_path_search(&child, "./missing", /*actions=*/nullptr, attributes, argv,
                                         envp),
                  0);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127);
    }
}

// ---- A child that works in another directory ----

// The signal mask of the shell running a script, as /proc shows it: sixteen
// hexadecimal digits, the bit of signal N being 1 << (N - 1).
std::string mask_line(std::initializer_list<int> signals)
{
    unsigned long long bits = 0;
    for (int signal : signals)
        bits |= 1ull << (signal - 1);
    char line[32];
    snprintf(line, sizeof line, "%016llx\n", bits);
    return line;
}

// The tail of a recorder that also notes where it ran ("where"), the
// signals it started with blocked ("mask") and those it started with
// ignored ("ignored"), and its file-creation mask ("umask"), with shell
// built-ins alone: the environment it is given may have no PATH.
std::string placement_tail(const std::string &root)
{
    return "pwd -P > '" + root + "/where'\n" +
           "while read -r key value; do if [ \"$key\" = SigBlk: ]; then echo \"$value\"; fi; " +
           "done < /proc/$$/status > '" + root + "/mask'\n" +
           "while read -r key value; do if [ \"$key\" = SigIgn: ]; then echo \"$value\"; fi; " +
           "done < /proc/$$/status > '" + root + "/ignored'\n" + "umask > '" + root + "/umask'";
}

// The physical name of `name`, or "" when it has none.
std::string physical_name(const std::string &name)
{
    char resolved[PATH_MAX];
    return realpath(name.c_str(), resolved) ? resolved : "";
}

// The scratch directory with recorders that note where they ran: in the
// working directory and in b and c, and decoys of the same names under
// "work", the directory the child is sent to.
struct PlacedChildTest : StripProgramTest {
    int work_fd = -1;
    sigset_t mask_before;

    void SetUp() override
    {
        StripProgramTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        sigprocmask(SIG_SETMASK, nullptr, &mask_before);
        if (access("/proc/self/status", R_OK) != 0)
            SKIP_OR_FAIL("no /proc/self/status to read a child's signal mask from");
        make_programs();
        std::string tail = placement_tail(root);
        ASSERT_TRUE(make_recorder("mystrip", "cwd", tail.c_str()));
        ASSERT_TRUE(make_recorder("b/mystrip", "b", tail.c_str()));
        ASSERT_TRUE(make_recorder("c/mystrip", "c", tail.c_str()));
        for (const char *dir : {"work", "work/b", "work/c"})
            ASSERT_EQ(mkdir(dir, 0755), 0);
        ASSERT_TRUE(make_recorder("work/mystrip", "work", tail.c_str()));
        ASSERT_TRUE(make_recorder("work/b/mystrip", "work-b", tail.c_str()));
        ASSERT_TRUE(make_recorder("work/c/mystrip", "work-c", tail.c_str()));
        work_fd = open("work", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(work_fd, 0);
    }

    void TearDown() override
    {
        if (work_fd >= 0)
            close(work_fd);
        sigprocmask(SIG_SETMASK, &mask_before, nullptr);
        StripProgramTest::TearDown();
    }

    // Clears what an earlier child recorded.
    void forget_records()
    {
        for (const char *name : {"record", "where", "mask", "ignored", "umask"})
            unlink(name);
    }
};

// Runs `program` as spawn_with_path_search would for the strip program,
// with `attributes`, the working-directory action `actions` and `envp`,
// and returns its exit code (-1 when it did not exit or never started).
int spawn_and_wait(const char *program, const spawn_file_actions *actions,
                   const spawn_attributes *attributes, char *const envp[])
{
    char *argv[] = {const_cast<char *>(program), const_cast<char *>("file"), nullptr};
    pid_t child = 0;
    if (spawn_with_path_search(&child, program, actions, attributes, argv, envp) != 0)
        return -1;
    int status = -1;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

struct placed_case {
    const char *what;
    const char *program;
    const char *path;   // PATH during the call
    const char *record; // what the program recorded, unreadable_file if none ran
};

TEST_F(PlacedChildTest, RunsInTheGivenDirectoryWhileItsNamesMeanWhatTheyMeanHere)
{
    const std::string absolute_c = path("c");
    const std::string absolute_program = path("b/mystrip");
    const placed_case cases[] = {
        {.what = "a relative name with a slash",
         .program = "./mystrip",
         .path = "b",
         .record = "cwd 1 file given"},
        {.what = "a relative name with a slash further in",
         .program = "c/mystrip",
         .path = "b",
         .record = "c 1 file given"},
        {.what = "an absolute name",
         .program = absolute_program.c_str(),
         .path = "c",
         .record = "b 1 file given"},
        {.what = "a relative element of PATH",
         .program = "mystrip",
         .path = "b",
         .record = "b 1 file given"},
        {.what = "an empty PATH", .program = "mystrip", .path = "", .record = "cwd 1 file given"},
        {.what = "an empty element first",
         .program = "mystrip",
         .path = ":c",
         .record = "cwd 1 file given"},
        {.what = "an empty element last, after one that has no program",
         .program = "mystrip",
         .path = "/nonexistent:",
         .record = "cwd 1 file given"},
        {.what = "a relative element after a missing one",
         .program = "mystrip",
         .path = "/nonexistent:c",
         .record = "c 1 file given"},
        {.what = "an absolute element",
         .program = "mystrip",
         .path = absolute_c.c_str(),
         .record = "c 1 file given"},
    };
    char *envp[] = {const_cast<char *>("STRIP_MARK=given"), nullptr};
    spawn_attributes by_fork, by_vfork;
    spawn_attributes_init(&by_fork);
    spawn_attributes_set_flags(&by_fork, 0x01);
    spawn_attributes_init(&by_vfork);
    spawn_attributes_set_flags(&by_vfork, child_by_vfork);
    const spawn_file_actions actions = {.working_dir_fd = work_fd};
    const std::string work = physical_name("work") + "\n";
    for (const placed_case &row : cases) {
        for (const spawn_attributes *attributes : {&by_fork, &by_vfork}) {
            SCOPED_TRACE(std::string(row.what) + (attributes == &by_fork ? ", fork" : ", vfork"));
            forget_records();
            path_scope scope(row.path);
            EXPECT_EQ(spawn_and_wait(row.program, &actions, attributes, envp), 0);
            EXPECT_EQ(read_file("record"), row.record);
            EXPECT_EQ(read_file("where"), work);
        }
    }
}

TEST_F(PlacedChildTest, ADirectoryTheChildCannotEnterEndsItWith127)
{
    ASSERT_TRUE(make_file("plain-file"));
    int file_fd = open("plain-file", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file_fd, 0);
    const spawn_file_actions actions = {.working_dir_fd = file_fd};
    char *envp[] = {nullptr};
    forget_records();
    EXPECT_EQ(spawn_and_wait("./mystrip", &actions, /*attributes=*/nullptr, envp), 127);
    EXPECT_EQ(read_file("record"), unreadable_file);
    close(file_fd);
}

struct mask_case {
    const char *what;
    unsigned flags;
    sigset_t given;
    std::string child_mask;
};

TEST_F(PlacedChildTest, TheChildStartsWithTheMaskItIsGiven)
{
    const sigset_t own = signal_set({SIGUSR2});
    ASSERT_EQ(sigprocmask(SIG_SETMASK, &own, nullptr), 0);
    const mask_case cases[] = {
        {.what = "a mask given to a forked child",
         .flags = child_signal_mask,
         .given = signal_set({SIGUSR1, SIGTERM}),
         .child_mask = mask_line({SIGUSR1, SIGTERM})},
        {.what = "a mask given to a vforked child",
         .flags = child_signal_mask | child_by_vfork,
         .given = signal_set({SIGUSR1, SIGTERM}),
         .child_mask = mask_line({SIGUSR1, SIGTERM})},
        {.what = "an empty mask given unblocks everything",
         .flags = child_signal_mask | child_by_vfork,
         .given = signal_set({}),
         .child_mask = mask_line({})},
        {.what = "without the flag the child keeps this process's mask",
         .flags = child_by_vfork,
         .given = signal_set({SIGUSR1, SIGTERM}),
         .child_mask = mask_line({SIGUSR2})},
    };
    char *envp[] = {nullptr};
    for (const mask_case &row : cases) {
        SCOPED_TRACE(row.what);
        forget_records();
        spawn_attributes attributes;
        spawn_attributes_init(&attributes);
        EXPECT_EQ(spawn_attributes_set_signal_mask(&attributes, row.given), 0);
        ASSERT_EQ(spawn_attributes_set_flags(&attributes, row.flags), 0);
        EXPECT_EQ(spawn_and_wait("./mystrip", /*actions=*/nullptr, &attributes, envp), 0);
        EXPECT_EQ(read_file("mask"), row.child_mask);
    }
}

// Ignores each of `signals`, saving their actions into *saved.
void ignore_signals(std::initializer_list<int> signals, struct sigaction *saved)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (int signal : signals)
        sigaction(signal, &ignore, saved++);
}

void restore_actions(std::initializer_list<int> signals, const struct sigaction *saved)
{
    for (int signal : signals)
        sigaction(signal, saved++, nullptr);
}

struct defaults_case {
    const char *what;
    unsigned flags;
    sigset_t defaults;
    std::string child_ignores;
};

TEST_F(PlacedChildTest, TheChildGetsTheDefaultActionBackForTheSignalsItIsGiven)
{
    const std::initializer_list<int> ignored = {SIGUSR1, SIGXFSZ};
    struct sigaction saved[2];
    ignore_signals(ignored, saved);
    const defaults_case cases[] = {
        {.what = "a vforked child",
         .flags = child_signal_defaults | child_by_vfork,
         .defaults = signal_set({SIGXFSZ}),
         .child_ignores = mask_line({SIGUSR1})},
        {.what = "a forked child",
         .flags = child_signal_defaults,
         .defaults = signal_set({SIGXFSZ, SIGUSR1}),
         .child_ignores = mask_line({})},
        {.what = "without the flag the child keeps what this process ignores",
         .flags = child_by_vfork,
         .defaults = signal_set({SIGXFSZ}),
         .child_ignores = mask_line({SIGUSR1, SIGXFSZ})},
    };
    char *envp[] = {nullptr};
    for (const defaults_case &row : cases) {
        SCOPED_TRACE(row.what);
        forget_records();
        spawn_attributes attributes;
        spawn_attributes_init(&attributes);
        EXPECT_EQ(spawn_attributes_set_default_signals(&attributes, row.defaults), 0);
        ASSERT_EQ(spawn_attributes_set_flags(&attributes, row.flags), 0);
        EXPECT_EQ(spawn_and_wait("./mystrip", /*actions=*/nullptr, &attributes, envp), 0);
        EXPECT_EQ(read_file("ignored"), row.child_ignores);
    }
    // The vfork child's actions were its own: this process still ignores both.
    struct sigaction now;
    for (int signal : ignored) {
        sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN) << signal;
    }
    restore_actions(ignored, saved);
}

TEST_F(PlacedChildTest, TheStripProgramStartsWithTheCallersSignalState)
{
    // The caller blocks SIGWINCH and leaves the file-size signal at its
    // default; install then ignores that one and holds the broken pipe.
    const std::initializer_list<int> changed = {SIGXFSZ};
    struct sigaction saved[1];
    sigaction(SIGXFSZ, nullptr, &saved[0]);
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGXFSZ, &default_action, nullptr);
    const sigset_t own = signal_set({SIGWINCH});
    ASSERT_EQ(sigprocmask(SIG_SETMASK, &own, nullptr), 0);
    take_caller_signals();
    sigset_t before_hold;
    hold_broken_pipe(&before_hold);
    forget_records();
    EXPECT_TRUE(run_strip_program("./mystrip", "file", 022));
    EXPECT_EQ(read_file("mask"), mask_line({SIGWINCH}));
    EXPECT_EQ(read_file("ignored"), mask_line({}));
    EXPECT_TRUE(same_mask(current_mask(), signal_set({SIGWINCH, SIGPIPE})));
    struct sigaction now;
    sigaction(SIGXFSZ, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    release_broken_pipe(before_hold);
    EXPECT_TRUE(same_mask(current_mask(), own));
    restore_actions(changed, saved);
}

struct workplace_case {
    const char *what;
    const char *command;
    const char *path;
    const char *name;
    const char *record;
};

TEST_F(PlacedChildTest, TheStripProgramGetsTheBareNameInsideThePrivateDirectory)
{
    // The caller's own mask, which the strip program gets back while the
    // private directory holds install's signals.
    const sigset_t own = signal_set({SIGWINCH});
    ASSERT_EQ(sigprocmask(SIG_SETMASK, &own, nullptr), 0);
    // install's own file-creation mask is 0; the strip program's is the
    // one it is given.
    mode_t umask_before = umask(0);
    struct sigaction file_size_action;
    sigaction(SIGXFSZ, nullptr, &file_size_action);
    take_caller_signals();
    const workplace_case cases[] = {
        {.what = "a strip program named with a slash",
         .command = "./mystrip",
         .path = "work",
         .name = "tool",
         .record = "cwd 1 tool inherited"},
        {.what = "a strip program found through a relative PATH element",
         .command = "mystrip",
         .path = "c",
         .name = "tool",
         .record = "c 1 tool inherited"},
        {.what = "a name that would read as an option",
         .command = "./mystrip",
         .path = "b",
         .name = "-tool",
         .record = "cwd 1 ./-tool inherited"},
    };
    for (const workplace_case &row : cases) {
        SCOPED_TRACE(row.what);
        forget_records();
        private_directory dir;
        ASSERT_TRUE(make_private_directory(root_fd, &dir));
        ASSERT_TRUE(make_file(dir.fd, row.name, "program"));
        const strip_workplace workplace = {.dir_fd = dir.fd};
        bool stripped;
        {
            path_scope scope(row.path);
            stripped = run_strip_program(row.command, row.name, 027, workplace);
        }
        std::string private_name = physical_name(path(dir.name)) + "\n";
        EXPECT_EQ(remove_private_directory(&dir), private_removed);
        EXPECT_TRUE(stripped);
        EXPECT_EQ(read_file("record"), row.record);
        EXPECT_EQ(read_file("where"), private_name);
        EXPECT_EQ(read_file("mask"), mask_line({SIGWINCH}));
        EXPECT_EQ(read_file("umask"), "0027\n");
        EXPECT_TRUE(no_child_left());
    }
    umask(umask_before);
    sigaction(SIGXFSZ, &file_size_action, nullptr);
}

} // namespace
