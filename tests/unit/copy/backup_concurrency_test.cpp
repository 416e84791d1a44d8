// Many processes backing up the same name at once: numbered backups never
// share a number and no content is lost.
#include "copy/backup_names.h"

#include "backup_test_directory.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{

using backup_test::directory_names;
using backup_test::DirectoryOnFileSystem;
using backup_test::tilde;

constexpr int writers = 32;
constexpr int rounds = 20;
constexpr int attempts_per_writer = 100000;

// Exit codes of a writer.
enum : int {
    writer_done = 0,
    writer_backup_failed = 2,
    writer_create_failed = 3,
    writer_gave_up = 4
};

// What one writer does, as the copy engine would for an existing
// destination: move it to a numbered backup, then create the name
// exclusively with its own content; another writer may have made the name
// in between, and then the whole step is done again.
int write_with_backup(int dir_fd, const std::string &content)
{
    for (int attempt = 0; attempt < attempts_per_writer; attempt++) {
        char *backup = rename_to_backup(dir_fd, "target", numbered_backups, tilde);
        if (backup == nullptr && errno != ENOENT)
            return writer_backup_failed;
        free(backup);
        int fd = openat(dir_fd, "target", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return writer_create_failed;
        }
        bool written = write(fd, content.data(), content.size()) == (ssize_t)content.size();
        return close(fd) == 0 && written ? writer_done : writer_create_failed;
    }
    return writer_gave_up;
}

std::string writer_content(int writer)
{
    return "writer " + std::to_string(writer);
}

// The pipes of a run: one per round whose closing starts that round for
// every writer at once, and one on which each writer reports each round.
struct writer_pipes {
    int release[rounds][2];
    int report[2];
};

// Waits for the end of the pipe `fd`.
void wait_for_release(int fd)
{
    char byte;
    while (read(fd, &byte, 1) < 0 && errno == EINTR)
        ;
}

// A writer's life: for each round, once released, write into that round's
// directory and report the exit code as one byte.
[[noreturn]] void writer(int parent_fd, int number, const writer_pipes &pipes)
{
    for (int round = 0; round < rounds; round++)
        close(pipes.release[round][1]);
    close(pipes.report[0]);
    for (int round = 0; round < rounds; round++) {
        wait_for_release(pipes.release[round][0]);
        std::string name = "round" + std::to_string(round);
        int dir_fd = openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int code = dir_fd < 0 ? int{writer_create_failed}
                              : write_with_backup(dir_fd, writer_content(number));
        if (dir_fd >= 0)
            close(dir_fd);
        char byte = static_cast<char>(code);
        if (write(pipes.report[1], &byte, 1) != 1)
            _exit(1);
    }
    _exit(0);
}

// Collects the reports of one round: the writers' codes in arrival order.
std::vector<int> collect_reports(int fd)
{
    std::vector<int> codes;
    char code;
    while (codes.size() < writers) {
        ssize_t got = read(fd, &code, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1)
            break;
        codes.push_back(code);
    }
    return codes;
}

// Checks the directory of a finished round: the numbers 1 to `writers`
// each once beside the name itself, and every content written exactly once.
void check_round(int dir_fd)
{
    std::set<std::string> expected_names{"target"};
    for (int number = 1; number <= writers; number++)
        expected_names.insert("target.~" + std::to_string(number) + "~");
    EXPECT_EQ(directory_names(dir_fd), expected_names);
    std::map<std::string, int> contents;
    for (const std::string &entry : directory_names(dir_fd))
        contents[read_file(dir_fd, entry)]++;
    std::map<std::string, int> written{{"first", 1}};
    for (int number = 0; number < writers; number++)
        written[writer_content(number)] = 1;
    EXPECT_EQ(contents, written);
}

TEST_P(DirectoryOnFileSystem, EveryNumberIsUsedOnceAndEveryContentKept)
{
    writer_pipes pipes;
    for (int round = 0; round < rounds; round++)
        ASSERT_EQ(pipe(pipes.release[round]), 0);
    ASSERT_EQ(pipe(pipes.report), 0);
    std::vector<pid_t> children;
    fflush(nullptr);
    for (int number = 0; number < writers; number++) {
        pid_t child = fork();
        if (child == 0)
            writer(fd, number, pipes);
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    close(pipes.report[1]);
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string name = "round" + std::to_string(round);
        EXPECT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        int dir_fd = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(dir_fd, 0);
        EXPECT_TRUE(make_file(dir_fd, "target", "first"));
        close(pipes.release[round][0]);
        close(pipes.release[round][1]);
        EXPECT_EQ(collect_reports(pipes.report[0]), std::vector<int>(writers, writer_done));
        check_round(dir_fd);
        close(dir_fd);
    }
    close(pipes.report[0]);
    for (pid_t child : children) {
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

INSTANTIATE_TEST_SUITE_P(OnEachFileSystem, DirectoryOnFileSystem,
                         testing::Values(backup_test::file_system_kind::machine,
                                         backup_test::file_system_kind::tmpfs,
                                         backup_test::file_system_kind::xfs),
                         backup_test::kind_label);

} // namespace
