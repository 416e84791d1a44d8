#include "savewd/run_on_each_operand.h"

#include "directory_test_support.h"
#include "make-directory/create_ancestors.h"
#include "make-directory/make_one_directory.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

const char *const phase_names[] = {"unsaved",     "fd_saved", "fd_moved",
                                   "in_children", "failed",   "finished"};

int make_ancestor(const char *, const char *component, void *)
{
    return mkdir(component, 0755);
}

// The operand's directory with its ancestors; -1 when it is left to a
// forked child, else the operand's status.
int make_operand(char *operand, savewd *wd)
{
    ancestors_walk walk = start_ancestors_walk();
    ptrdiff_t last = create_ancestors(operand, wd, make_ancestor, nullptr, &walk);
    if (last < -1)
        return -1;
    if (last == -1)
        return 1;
    return make_one_directory(operand + last, 0755) == 0 ? 0 : 1;
}

// What each action saw on entry: the operand (the scratch root written as
// R), the record's phase, and whether it started in the initial directory.
struct operand_log {
    std::string root;
    int initial_fd;
    std::vector<std::string> lines;
};

bool in_directory(int fd)
{
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(".", &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int recording_action(char *operand, savewd *wd, void *data)
{
    operand_log *log = static_cast<operand_log *>(data);
    std::string shown = operand;
    if (shown.compare(0, log->root.size(), log->root) == 0)
        shown = std::string("R").append(operand + log->root.size());
    log->lines.push_back(shown + " " + phase_names[wd->phase] +
                         (in_directory(log->initial_fd) ? " initial" : " elsewhere"));
    return make_operand(operand, wd);
}

struct driver_case {
    std::vector<std::string> operands; // R stands for the scratch root
    int status;
    std::vector<std::string> seen;
};

const driver_case driver_cases[] = {
    // Restored after /abs1 because rel follows; rel is the last relative one.
    {{"R/abs1/x", "rel/y", "R/abs2/z"},
     0,
     {"R/abs1/x unsaved initial", "rel/y finished initial", "R/abs2/z finished elsewhere"}},
    {{"a/x", "b/y", "c/z"},
     0,
     {"a/x unsaved initial", "b/y fd_saved initial", "c/z finished initial"}},
    // No relative operand: nothing is ever restored.
    {{"R/p/x", "R/q/y"}, 0, {"R/p/x finished initial", "R/q/y finished elsewhere"}},
    {{"a/x", "R/abs/y"}, 0, {"a/x finished initial", "R/abs/y finished elsewhere"}},
    {{"a/x", "file/y", "c/z"},
     1,
     {"a/x unsaved initial", "file/y fd_saved initial", "c/z finished initial"}},
    {{}, 0, {}},
};

struct RunOnEachOperandTest : EnteredScratchDirectoryTest {
};

TEST_F(RunOnEachOperandTest, RelativeOperandsStartInTheInitialDirectory)
{
    int initial = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(initial, 0);
    for (const driver_case &row : driver_cases) {
        ASSERT_EQ(fchdir(initial), 0);
        ASSERT_EQ(system("rm -rf ./*"), 0);
        ASSERT_TRUE(make_file("file", "", 0644));
        std::vector<std::string> texts;
        for (const std::string &operand : row.operands)
            texts.push_back(operand[0] == 'R' ? root + operand.substr(1) : operand);
        std::vector<char *> operands;
        for (std::string &text : texts)
            operands.push_back(text.data());
        operand_log log = {root, initial, {}};
        int status =
            run_on_each_operand((int)operands.size(), operands.data(), recording_action, &log);
        EXPECT_EQ(status, row.status) << testing::PrintToString(row.operands);
        EXPECT_EQ(log.lines, row.seen);
        ASSERT_EQ(fchdir(initial), 0);
        for (const std::string &text : texts) {
            struct stat st;
            if (text.compare(0, 4, "file") != 0) {
                EXPECT_EQ(stat(text.c_str(), &st), 0) << text;
            }
        }
    }
    close(initial);
}

// The forked-child fallback: the working directory is one the user can
// search and write but not read (mode 0311), so it cannot be saved.
struct ChildFallbackTest : EnteredScratchDirectoryTest {
    std::string work;
    std::string log_name;

    void SetUp() override
    {
        EnteredScratchDirectoryTest::SetUp();
        work = path("work");
        log_name = path("log");
        ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
        ASSERT_TRUE(make_file(log_name, "", 0666));
        for (const std::string &name : {root, work, log_name})
            ASSERT_EQ(directory_test::hand_to_unprivileged(name), 0);
    }

    // Runs `body` as the unprivileged user in the 0311 directory, in a
    // forked subject; returns its wait status.
    int run_in_unreadable_directory(const std::function<int()> &body)
    {
        const std::string &directory = work;
        return directory_test::run_in_child([&] {
            if (!directory_test::become_unprivileged() || chdir(directory.c_str()) != 0 ||
                chmod(".", 0311) != 0)
                return (int)directory_test::setup_failed;
            int fd = open(".", O_RDONLY);
            if (fd >= 0 || errno != EACCES)
                return (int)directory_test::premise_failed;
            return body();
        });
    }

    std::string log_text() const
    {
        std::string text;
        FILE *stream = fopen(log_name.c_str(), "r");
        if (!stream)
            ADD_FAILURE() << "cannot open " << log_name << ": " << strerror(errno);
        char buffer[256];
        size_t count;
        while (stream && (count = fread(buffer, 1, sizeof buffer, stream)) > 0)
            text.append(buffer, count);
        if (stream)
            fclose(stream);
        return text;
    }

    bool exists(const std::string &name) const
    {
        struct stat st;
        return stat((work + "/" + name).c_str(), &st) == 0;
    }
};

// Appends "OPERAND PID" for each operand whose work this process did.
int logging_action(char *operand, savewd *wd, void *data)
{
    int log_fd = *static_cast<int *>(data);
    std::string copy = operand;
    int status = make_operand(operand, wd);
    if (status < 0)
        return 0;
    std::string line = copy + " " + std::to_string(getpid()) + "\n";
    if (write(log_fd, line.data(), line.size()) != (ssize_t)line.size())
        return 99;
    return status;
}

int run_logged(const std::string &log_name, std::vector<std::string> texts, operand_action *action)
{
    int log_fd = open(log_name.c_str(), O_WRONLY | O_APPEND);
    if (log_fd < 0)
        return directory_test::setup_failed;
    std::string first = "driver " + std::to_string(getpid()) + "\n";
    if (write(log_fd, first.data(), first.size()) < 0)
        return directory_test::setup_failed;
    std::vector<char *> operands;
    for (std::string &text : texts)
        operands.push_back(text.data());
    return run_on_each_operand((int)operands.size(), operands.data(), action, &log_fd);
}

// "driver P" then one line per operand with the pid that did it, P written
// as "driver" and any other pid as "child".
std::string roles(const std::string &log)
{
    std::string driver, result;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        std::string line = log.substr(start, end - start);
        start = end + 1;
        size_t blank = line.rfind(' ');
        std::string who = line.substr(blank + 1);
        if (line.compare(0, 7, "driver ") == 0) {
            driver = who;
            continue;
        }
        result += line.substr(0, blank) + (who == driver ? " driver\n" : " child\n");
    }
    return result;
}

struct fallback_case {
    std::vector<std::string> operands;
    const char *file; // made beforehand, or null
    int status;
    const char *roles;
};

const fallback_case fallback_cases[] = {
    // The child makes a/x and ends at the restore before b/y, the last
    // relative operand, which the parent makes itself.
    {{"a/x", "b/y"}, nullptr, 0, "a/x child\nb/y driver\n"},
    // A failure in the child is the parent's result too.
    {{"f/x", "b/y"}, "f", 1, "f/x child\nb/y driver\n"},
    // Each relative operand but the last gets a child of its own.
    {{"a/x", "b/y", "c/z"}, nullptr, 0, "a/x child\nb/y child\nc/z driver\n"},
};

TEST_F(ChildFallbackTest, UnreadableDirectoryHandsTheWorkToChildren)
{
    for (const fallback_case &row : fallback_cases) {
        ASSERT_EQ(system(("rm -rf '" + work + "'/* && : >'" + log_name + "'").c_str()), 0);
        if (row.file) {
            ASSERT_TRUE(make_file(work + "/" + row.file));
        }
        const std::vector<std::string> &operands = row.operands;
        int status = run_in_unreadable_directory(
            [&] { return run_logged(log_name, operands, logging_action); });
        ASSERT_EQ(chmod(work.c_str(), 0700), 0);
        EXPECT_EQ(directory_test::exit_code(status), row.status)
            << testing::PrintToString(row.operands);
        EXPECT_EQ(roles(log_text()), row.roles);
        for (const std::string &operand : row.operands)
            if (!row.file || operand.compare(0, 1, row.file) != 0) {
                EXPECT_TRUE(exists(operand)) << operand;
            }
    }
}

// Ends the process by SIGUSR1 when it is the forked child.
int dying_child_action(char *operand, savewd *wd, void *data)
{
    int status = logging_action(operand, wd, data);
    if (wd->phase == wd_in_children && wd->val.child == 0) {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
        raise(SIGUSR1);
    }
    return status;
}

TEST_F(ChildFallbackTest, ChildKilledBySignalEndsTheParentBySignal)
{
    int status = run_in_unreadable_directory([&] {
        return run_logged(log_name, {"a/x", "b/y"}, dying_child_action);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGUSR1);
    EXPECT_TRUE(exists("a/x"));
    EXPECT_FALSE(exists("b")) << "the parent ended before the next operand";
}

// A parent that blocks the signal outlives the raise: the operand still
// counts as failed.
TEST_F(ChildFallbackTest, ChildKilledBySignalFailsWhenTheParentSurvives)
{
    int status = run_in_unreadable_directory([&] {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        sigprocmask(SIG_BLOCK, &usr1, nullptr);
        return run_logged(log_name, {"a/x", "b/y"}, dying_child_action);
    });
    EXPECT_EQ(directory_test::exit_code(status), 1);
    EXPECT_TRUE(exists("b/y"));
}

TEST_F(ChildFallbackTest, LostChildIsReportedAsFailure)
{
    std::string errors = path("errors");
    int status = run_in_unreadable_directory([&] {
        int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0 || dup2(fd, 2) != 2)
            return (int)directory_test::setup_failed;
        // Children are reaped by the system: there is nothing to wait for.
        signal(SIGCHLD, SIG_IGN);
        return run_logged(log_name, {"a/x", "b/y"}, logging_action);
    });
    EXPECT_EQ(directory_test::exit_code(status), 1);
    EXPECT_TRUE(exists("a/x"));
    EXPECT_TRUE(exists("b/y"));
    FILE *stream = fopen(errors.c_str(), "r");
    ASSERT_NE(stream, nullptr) << errors << ": " << strerror(errno);
    char line[256] = "";
    EXPECT_NE(fgets(line, sizeof line, stream), nullptr);
    fclose(stream);
    EXPECT_EQ(std::string(line), std::string("run_on_each_operand_test: cannot wait for child "
                                             "process: ") +
                                     strerror(ECHILD) + "\n");
}

// Prints a line for each operand it made.
int printing_action(char *operand, savewd *wd, void *)
{
    std::string copy = operand;
    int status = make_operand(operand, wd);
    if (status == 0)
        printf("made %s\n", copy.c_str());
    return status < 0 ? 0 : status;
}

TEST_F(ChildFallbackTest, OutputIsWrittenOnceByWhoeverWroteIt)
{
    std::string output = path("output");
    int status = run_in_unreadable_directory([&] {
        if (!freopen(output.c_str(), "w", stdout))
            return (int)directory_test::setup_failed;
        printf("before\n");
        char a[] = "a/x", b[] = "b/y";
        char *operands[] = {a, b};
        int result = run_on_each_operand(2, operands, printing_action, nullptr);
        return fflush(stdout) == 0 ? result : 98;
    });
    EXPECT_EQ(directory_test::exit_code(status), 0);
    FILE *stream = fopen(output.c_str(), "r");
    ASSERT_NE(stream, nullptr) << output << ": " << strerror(errno);
    char buffer[256];
    size_t count = fread(buffer, 1, sizeof buffer, stream);
    fclose(stream);
    EXPECT_EQ(std::string(buffer, count), "before\nmade a/x\nmade b/y\n");
}

} // namespace
