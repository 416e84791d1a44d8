/*
 * Runs the numbered-backup scan against real directories and checks the name it builds, its
 * outcome and the directory it leaves open. Each test starts a heap-held working name, passes the
 * scan the addresses of its text and capacity, and frees whatever text comes back. The scanned
 * directory starts as a null stream with descriptor -1; a later scan can reuse it until it is
 * closed.
 */
#include "copy/backup_scan.h"

#include "backup_test_directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{

// A working name as a backup starts it: NAME with the smallest room after it.
struct working_name {
    char *text;
    size_t capacity;
};

working_name start_working_name(const std::string &name)
{
    // The capacity counts the terminator, so nine characters fit after the name. That holds
    // ".~1~", but a forty-digit suffix takes 43 characters and forces the buffer to grow, which is
    // why the text is on the heap and released through the updated pointer.
    working_name working{static_cast<char *>(malloc(name.size() + 10)), name.size() + 10};
    memcpy(working.text, name.data(), name.size());
    working.text[name.size()] = '\0';
    return working;
}

struct scan_case {
    const char *description;
    std::vector<std::string> entries;
    backup_scan_outcome outcome;
    std::string expected;
};

std::string digits(char digit, size_t count)
{
    return std::string(count, digit);
}

struct BackupScan : EnteredScratchDirectoryTest {
};

TEST_F(BackupScan, FindsOneAboveTheHighestNumber)
{
    // The outcome compares the length of the new number with that of the highest one present: 9
    // gives 10, which is longer, while 109 gives 110, the same length. The 109 row also holds 99,
    // which would win if digits were compared as plain text. Forty digits exceed every built-in
    // integer type, so the increment must carry through the digits themselves.
    const scan_case cases[] = {
        {"nothing there", {}, backup_scan_new, "d/foo.~1~"},
        {"only other names",
         {"foo", "foo~", "bar.~3~", "foo.~0~", "foo.~01~", "foo.~~", "foo.~1~x"},
         backup_scan_new,
         "d/foo.~1~"},
        {"one", {"foo.~1~"}, backup_scan_same_length, "d/foo.~2~"},
        {"a gap", {"foo.~1~", "foo.~3~"}, backup_scan_same_length, "d/foo.~4~"},
        {"nine", {"foo.~9~"}, backup_scan_longer, "d/foo.~10~"},
        {"nine beside a higher", {"foo.~9~", "foo.~10~"}, backup_scan_same_length, "d/foo.~11~"},
        {"109", {"foo.~109~", "foo.~99~"}, backup_scan_same_length, "d/foo.~110~"},
        {"forty digits",
         {"foo.~" + digits('4', 40) + "~"},
         backup_scan_same_length,
         "d/foo.~" + digits('4', 39) + "5~"},
        {"forty nines",
         {"foo.~" + digits('9', 40) + "~"},
         backup_scan_longer,
         "d/foo.~1" + digits('0', 40) + "~"},
        {"trailing nines carry", {"foo.~1299~"}, backup_scan_same_length, "d/foo.~1300~"},
    };
    int number = 0;
    for (const scan_case &c : cases) {
        SCOPED_TRACE(c.description);
        std::string directory = "case" + std::to_string(number++);
        ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((directory + "/d").c_str(), 0755), 0);
        for (const std::string &entry : c.entries)
            ASSERT_TRUE(make_file(AT_FDCWD, directory + "/d/" + entry, ""));
        // The name "d/foo" is relative to this descriptor. The current directory has no "d" of its
        // own, so a scan that ignored the descriptor would miss the entries.
        int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir_fd, 0);
        working_name working = start_working_name("d/foo");
        backup_directory scanned{nullptr, -1};

        // The 2 is where "foo" starts in "d/foo" and the 5 is where it ends.
        backup_scan_outcome outcome =
            scan_numbered_backups(dir_fd, &working.text, &working.capacity, 2, 5, &scanned);

        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(std::string(working.text), c.expected);
        EXPECT_GE(working.capacity, c.expected.size() + 1);
        EXPECT_NE(scanned.stream, nullptr);
        close_backup_directory(&scanned);
        EXPECT_EQ(scanned.stream, nullptr);
        free(working.text);
        close(dir_fd);
    }
}

TEST_F(BackupScan, ARescanRewindsTheOpenDirectoryAndSeesNewNumbers)
{
    ASSERT_TRUE(make_file(AT_FDCWD, "foo.~1~", ""));
    working_name working = start_working_name("foo");
    backup_directory scanned{nullptr, -1};
    EXPECT_EQ(scan_numbered_backups(AT_FDCWD, &working.text, &working.capacity, 0, 3, &scanned),
              backup_scan_same_length);
    EXPECT_STREQ(working.text, "foo.~2~");
    DIR *first_stream = scanned.stream;
    ASSERT_TRUE(make_file(AT_FDCWD, "foo.~2~", ""));

    // Cuts "foo.~2~" back to "foo", so that the second scan starts from the same text as the
    // first.
    working.text[3] = '\0';
    EXPECT_EQ(scan_numbered_backups(AT_FDCWD, &working.text, &working.capacity, 0, 3, &scanned),
              backup_scan_same_length);
    EXPECT_STREQ(working.text, "foo.~3~");
    EXPECT_EQ(scanned.stream, first_stream);
    close_backup_directory(&scanned);
    free(working.text);
}

TEST_F(BackupScan, ADirectoryThatCannotBeOpenedHasNoNumberedBackups)
{
    working_name working = start_working_name("missing/foo");
    backup_directory scanned{nullptr, -1};
    // A descriptor left open by the failed scan would occupy this number, and the later call would
    // then return a higher one.
    int lowest = lowest_free_fd();
    EXPECT_EQ(scan_numbered_backups(AT_FDCWD, &working.text, &working.capacity, 8, 11, &scanned),
              backup_scan_new);
    EXPECT_STREQ(working.text, "missing/foo.~1~");
    EXPECT_EQ(scanned.stream, nullptr);
    EXPECT_EQ(scanned.fd, -1);
    EXPECT_EQ(lowest_free_fd(), lowest);
    free(working.text);
}

} // namespace
