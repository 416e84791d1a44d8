// Many processes backing up the same name at once: numbered backups never
// share a number and no content is lost.
#include "copy/backup_names.h"

#include "backup_test_directory.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <map>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{

using backup_test::directory_names;
using backup_test::DirectoryOnFileSystem;
using backup_test::file_content;
using backup_test::put_file;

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
        char *backup = rename_to_backup(dir_fd, "target", numbered_backups);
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

// Starts the writers, all blocked on one pipe, lets them go at once, and
// returns their exit codes (-1 for one that did not exit normally).
std::vector<int> run_writers(int dir_fd)
{
    int release[2];
    std::vector<int> codes;
    if (pipe(release) != 0)
        return codes;
    std::vector<pid_t> children;
    fflush(nullptr);
    for (int writer = 0; writer < writers; writer++) {
        pid_t child = fork();
        if (child == 0) {
            close(release[1]);
            char byte;
            // The end of the pipe is the start signal.
            while (read(release[0], &byte, 1) < 0 && errno == EINTR)
                ;
            _exit(write_with_backup(dir_fd, writer_content(writer)));
        }
        if (child > 0)
            children.push_back(child);
    }
    close(release[0]);
    close(release[1]);
    for (pid_t child : children) {
        int status = 0;
        bool waited = waitpid(child, &status, 0) == child;
        codes.push_back(waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return codes;
}

TEST_P(DirectoryOnFileSystem, EveryNumberIsUsedOnceAndEveryContentKept)
{
    backup_suffix_in_use = "~";
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string name = "round" + std::to_string(round);
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
        int dir_fd = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir_fd, 0);
        ASSERT_TRUE(put_file(dir_fd, "target", "first"));

        std::vector<int> codes = run_writers(dir_fd);

        ASSERT_EQ(codes, std::vector<int>(writers, writer_done));
        std::set<std::string> expected_names{"target"};
        for (int number = 1; number <= writers; number++)
            expected_names.insert("target.~" + std::to_string(number) + "~");
        EXPECT_EQ(directory_names(dir_fd), expected_names);
        std::map<std::string, int> contents;
        for (const std::string &entry : directory_names(dir_fd))
            contents[file_content(dir_fd, entry)]++;
        std::map<std::string, int> written{{"first", 1}};
        for (int writer = 0; writer < writers; writer++)
            written[writer_content(writer)] = 1;
        EXPECT_EQ(contents, written);
        close(dir_fd);
    }
}

INSTANTIATE_TEST_SUITE_P(OnEachFileSystem, DirectoryOnFileSystem,
                         testing::Values(backup_test::file_system_kind::machine,
                                         backup_test::file_system_kind::tmpfs,
                                         backup_test::file_system_kind::xfs),
                         backup_test::kind_label);

} // namespace
