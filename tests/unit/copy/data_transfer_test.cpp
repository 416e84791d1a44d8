// The pieces of the data transfer on the machine's /tmp: buffer sizes, the
// stream copy with and without zero detection, hole punching, the missing
// offload primitive, the whole transfer under each sparse mode, and the
// words of the method report.
#include "copy/copy_stream.h"
#include "copy/data_transfer.h"
#include "copy/method_report.h"

#include "copy_test_support.h"
#include "file_tree.h"

#include <gtest/gtest.h>

#include <stdlib.h>

using namespace copy_test;

namespace
{

struct block_size_case {
    long preferred;
    mode_t type;
    size_t expected;
};

// The expected size is the smallest multiple of the preferred size that reaches 262144: 87 blocks
// of 3000 give 261000, too few, so a FIFO gets 88 blocks, 264000. A regular file's size then goes
// up to a power of two, 524288 here. A preferred size of zero or less counts as 512. The last two
// rows show the upper limit, which wins over the multiple rule: 0x7FF00000 is one byte less than
// the preferred size.
TEST(TransferBlockSize, IsAMultipleOfThePreferredSizeOfAtLeast256KiB)
{
    const block_size_case cases[] = {
        {4096, S_IFREG, 262144},
        {512, S_IFREG, 262144},
        {0, S_IFREG, 262144}, // no preference: 512
        {-1, S_IFIFO, 262144},
        {3000, S_IFIFO, 264000}, // 88 blocks
        {3000, S_IFREG, 524288}, // raised to a power of two
        {1000000, S_IFCHR, 1000000},
        {1000000, S_IFREG, 1048576},
        {1 << 20, S_IFREG, 1 << 20},
        {0x7FF00001, S_IFREG, 0x7FF00000}, // a power of two would be 2^31
        {0x7FF00001, S_IFIFO, 0x7FF00000},
    };
    for (const block_size_case &row : cases) {
        SCOPED_TRACE(testing::Message() << row.preferred << " type " << std::oct << row.type);
        struct stat status = {};
        status.st_blksize = row.preferred;
        // The file type sits in the same field as the permissions, and it decides whether the size
        // is rounded to a power of two.
        status.st_mode = row.type | 0644;
        EXPECT_EQ(transfer_block_size(&status), row.expected);
    }
}

// One source, the file it may replace, and the buffer size to reserve. With replaced_known false a
// null pointer is passed and replaced_block has no effect.
struct reserve_case {
    const char *what;
    struct stat source;
    bool replaced_known; // a file on the destination's file system
    long replaced_block;
    size_t expected;
};

// A status of `type` with the preferred block size `block`, `size` bytes
// long and `blocks` 512-byte blocks allocated.
struct stat shaped_status(mode_t type, long block, off_t size, blkcnt_t blocks)
{
    struct stat status = {};
    status.st_mode = type | 0644;
    status.st_blksize = block;
    status.st_size = size;
    status.st_blocks = blocks;
    return status;
}

TEST(ReserveTransferBuffer, IsTheLargestBufferTheTransferOnThatFileSystemWillAskFor)
{
    // The sizes and block counts tell sparse sources from full ones. 10240 blocks of 512 bytes are
    // exactly 5 MiB, so that source has no holes, while 8 blocks hold only 4096 bytes of a 1 GiB
    // file. In the sparse row the source's own preference of 512 would give 262144, and the
    // replaced file's 1 MiB is larger and wins.
    const reserve_case cases[] = {
        {.what = "a small file on a file system of 4 KiB blocks",
         .source = shaped_status(S_IFREG, 4096, 4, 8),
         .replaced_known = true,
         .replaced_block = 4096,
         .expected = 262144},
        {.what = "a replaced file of larger blocks decides",
         .source = shaped_status(S_IFREG, 4096, 4, 8),
         .replaced_known = true,
         .replaced_block = 1 << 20,
         .expected = 1 << 20},
        {.what = "a source of larger blocks widens the buffer",
         .source = shaped_status(S_IFREG, 1 << 21, 5 << 20, 10240),
         .replaced_known = true,
         .replaced_block = 4096,
         .expected = 1 << 21},
        {.what = "a sparse source may be walked with the replaced file's size",
         .source = shaped_status(S_IFREG, 512, 1 << 30, 8),
         .replaced_known = true,
         .replaced_block = 1 << 20,
         .expected = 1 << 20},
        {.what = "nothing replaced: the source stands for the new file",
         .source = shaped_status(S_IFIFO, 1 << 20, 0, 0),
         .replaced_known = false,
         .replaced_block = 0,
         .expected = 1 << 20},
    };
    for (const reserve_case &row : cases) {
        SCOPED_TRACE(row.what);
        struct stat replaced = shaped_status(S_IFREG, row.replaced_block, 3, 8);
        transfer_buffer buffer =
            reserve_transfer_buffer(&row.source, row.replaced_known ? &replaced : nullptr);
        ASSERT_NE(buffer.data, nullptr);
        EXPECT_EQ(buffer.size, row.expected);
        // Page alignment is part of what the reservation promises, and the caller releases the
        // memory with free.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data) % getpagesize(), 0u);
        free(buffer.data);
    }
}

TEST(MethodReport, NamesEachCodeWithItsWord)
{
    // The position in each table is the code. Three different codes, 1, 3 and 4, share the word
    // "no", so the word alone does not tell them apart. The last entry of each table stands one
    // past the known codes.
    const char *const copy_words[] = {"unknown", "no",      "yes",         "no",
                                      "no",      "avoided", "unsupported", "unknown"};
    const char *const hole_words[] = {"unknown",           "no",     "zeros", "SEEK_HOLE",
                                      "SEEK_HOLE + zeros", "unknown"};
    for (uint32_t code = 0; code < 8; code++)
        EXPECT_STREQ(copy_method_word(code), copy_words[code]) << code;
    for (uint32_t code = 0; code < 6; code++)
        EXPECT_STREQ(hole_method_word(code), hole_words[code]) << code;
    EXPECT_STREQ(copy_method_word(UINT32_MAX), "unknown");
}

TEST(MethodReport, PrintsOneLineOnStandardOutput)
{
    // The fields are given by position, in the order the line prints them: offload, reflink,
    // sparse detection. Three different values make a swapped pair visible.
    const method_report report = {method_avoided, method_unsupported, holes_zeros};
    testing::internal::CaptureStdout();
    print_method_report(&report);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "copy offload: avoided, reflink: unsupported, sparse detection: zeros\n");
}

std::string zeros(size_t count)
{
    return std::string(count, '\0');
}

// Holds no zero byte, so none of its chunks can pass for a hole. The pattern repeats every 251
// bytes, which does not divide 512, so neighbouring chunks differ and a misplaced one shows.
std::string data(size_t count)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; i++)
        bytes[i] = data_byte(i);
    return bytes;
}

// A 512-byte chunk of zeros but for one byte at `position`.
std::string chunk_with_byte_at(size_t position)
{
    std::string chunk = zeros(zero_chunk_size);
    chunk[position] = 'x';
    return chunk;
}

// One stream copy with zero detection and what it should leave.
struct zero_detection_case {
    const char *name;
    std::string content;
    size_t buffer_size;
    // Bytes of a zero run counted by an earlier call but not yet made into a hole. The stream copy
    // adds to this count and hands back the run still open at its end.
    int64_t incoming_pending;
    int64_t expected_pending;
    std::vector<extent> expected_map; // empty: not checked
};

constexpr int64_t kib = 1024;

// Keeps one source, one destination and one transfer buffer for a test. A descriptor of -1 means
// closed. The buffer starts null, is allocated by the first copy that needs it, and belongs to the
// fixture, which frees it in close_pair.
struct CopyStream : ScratchDirectoryTest {
    int source_fd = -1;
    int dest_fd = -1;
    char *buffer = nullptr;
    method_report report = {};

    // Opens a source holding `content` and an empty destination.
    void open_pair(const std::string &content)
    {
        // Lets a test open a pair for each row of its table. Dropping the old buffer matters as
        // much as closing the files: a buffer left from a 4096-byte row would be too small for a
        // following row of 262144.
        close_pair();
        ASSERT_TRUE(make_file(path("source"), content));
        source_fd = open(path("source").c_str(), O_RDONLY | O_CLOEXEC);
        dest_fd = open(path("dest").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // A failed ASSERT leaves only this function, not the test that called it.
        ASSERT_GE(source_fd, 0);
        ASSERT_GE(dest_fd, 0);
        report = {};
    }

    void close_pair()
    {
        if (source_fd >= 0)
            close(source_fd);
        if (dest_fd >= 0)
            close(dest_fd);
        // Marks both closed, so a later call, such as the one in TearDown, does not close the same
        // numbers again.
        source_fd = dest_fd = -1;
        free(buffer);
        buffer = nullptr;
    }

    void TearDown() override
    {
        close_pair();
        ScratchDirectoryTest::TearDown();
    }

    int64_t copy(size_t buffer_size, int64_t *pending, int64_t max = INT64_MAX)
    {
        // The argument list picks the helper that takes descriptors and names. A null pending
        // turns zero detection off; otherwise it carries the open zero run in and out.
        return copy_stream(source_fd, dest_fd, &buffer, buffer_size, "source", "dest", max, pending,
                           &report);
    }
};

// A chunk of zeros is not written but added to the pending run, and the next data chunk turns that
// run into a hole by landing after it. A run that reaches the end of the input stays pending,
// because no data follows to close it, and the caller has to finish the file.
TEST_F(CopyStream, LeavesHolesForZeroChunksAndKeepsTheLastZeroRunPending)
{
    // In "a zero run between data" 128 KiB gather as pending and the last 64 KiB land at offset
    // 192 KiB, leaving nothing pending. One nonzero byte makes its whole 512-byte chunk data, so
    // those rows end with only the following 512 zeros pending. A short last chunk is judged by
    // the bytes it has: 188 zeros add 188. Maps are checked only where runs are 64 KiB or longer,
    // as a file system may not keep smaller holes.
    const zero_detection_case cases[] = {
        {"data only", data(1000), 262144, 0, 0, {}},
        {"zeros only", zeros(128 * kib), 262144, 0, 128 * kib, {}},
        {"a zero run between data",
         data(64 * kib) + zeros(128 * kib) + data(64 * kib),
         262144,
         0,
         0,
         {{0, 64 * kib}, {192 * kib, 64 * kib}}},
        {"the same runs over many reads",
         data(64 * kib) + zeros(128 * kib) + data(64 * kib),
         4096,
         0,
         0,
         {{0, 64 * kib}, {192 * kib, 64 * kib}}},
        {"trailing zeros", data(64 * kib) + zeros(64 * kib), 262144, 0, 64 * kib, {{0, 64 * kib}}},
        {"a short last chunk of data", zeros(512) + data(188), 262144, 0, 0, {}},
        {"a short last chunk of zeros", data(512) + zeros(188), 262144, 0, 188, {}},
        {"a short read ending in zeros", data(700) + zeros(324), 700, 0, 324, {}},
        {"a byte at the start of a chunk", chunk_with_byte_at(0) + zeros(512), 262144, 0, 512, {}},
        {"a byte among those tested one by one",
         chunk_with_byte_at(15) + zeros(512),
         262144,
         0,
         512,
         {}},
        {"a byte just past those", chunk_with_byte_at(16) + zeros(512), 262144, 0, 512, {}},
        {"a byte at the end of a chunk", chunk_with_byte_at(511) + zeros(512), 262144, 0, 512, {}},
        {"a zero run pending from before",
         data(64 * kib),
         262144,
         64 * kib,
         0,
         {{64 * kib, 64 * kib}}},
        {"a pending run continued", zeros(4096), 262144, 4096, 8192, {}},
    };
    for (const zero_detection_case &row : cases) {
        SCOPED_TRACE(row.name);
        open_pair(row.content);
        int64_t pending = row.incoming_pending;
        int64_t length = row.content.size();
        EXPECT_EQ(copy(row.buffer_size, &pending), length);
        EXPECT_EQ(pending, row.expected_pending);
        EXPECT_EQ(report.offload, method_avoided);
        EXPECT_EQ(report.holes, holes_zeros);
        // The destination ends where the last data ends. For "a zero run pending from before" this
        // is 64 KiB + 64 KiB - 0 = 128 KiB; for "a pending run continued" it is 4096 + 4096 - 8192
        // = 0.
        int64_t written = row.incoming_pending + length - row.expected_pending;
        EXPECT_EQ(status_of(path("dest")).st_size, written);
        // The incoming run reads back as zeros ahead of the content, though the source never held
        // it.
        std::string expected = zeros(row.incoming_pending) + row.content;
        EXPECT_TRUE(read_file(path("dest")) == expected.substr(0, written));
        if (!row.expected_map.empty()) {
            EXPECT_EQ(data_map(path("dest")), row.expected_map);
        }
    }
}

TEST_F(CopyStream, WritesZerosAsDataWithoutZeroDetection)
{
    open_pair(zeros(64 * kib) + data(1000));
    EXPECT_EQ(copy(4096, nullptr), 64 * kib + 1000);
    // Zero detection rules offload out and reports it as avoided; without detection the report
    // says unsupported.
    EXPECT_EQ(report.offload, method_unsupported);
    EXPECT_EQ(report.holes, holes_none);
    EXPECT_EQ(data_map(path("dest")), std::vector<extent>({{0, 64 * kib + 1000}}));
    EXPECT_TRUE(read_file(path("dest")) == read_file(path("source")));
}

// The limit falls inside the second buffer: 4096 bytes, then 904. The source offset must stop at
// 5000 too, since a caller copying extent by extent goes on from there. A hole report set
// beforehand is not replaced by holes_none.
TEST_F(CopyStream, StopsAtTheMaximumAndKeepsAHoleReportAlreadyMade)
{
    open_pair(data(10000));
    report.holes = holes_seek_hole;
    EXPECT_EQ(copy(4096, nullptr, 5000), 5000);
    EXPECT_EQ(report.holes, holes_seek_hole);
    EXPECT_EQ(lseek(source_fd, 0, SEEK_CUR), 5000);
    EXPECT_TRUE(read_file(path("dest")) == data(5000));
}

TEST_F(CopyStream, AllocatesOnePageAlignedBufferOfTheSizeAsked)
{
    open_pair(data(100000));
    int64_t pending = 0;
    EXPECT_EQ(copy(8192, &pending), 100000);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % getpagesize(), 0u);
    char *first = buffer;
    // The return value 0 marks the end of the input.
    EXPECT_EQ(copy(8192, &pending), 0); // at the end: the buffer is kept
    EXPECT_EQ(buffer, first);
}

// The sum INT64_MAX - 100 + 512 does not fit in 64 bits, so the copy has to fail with a message
// instead of wrapping to a negative count.
TEST_F(CopyStream, ReportsAZeroRunTooLongToCount)
{
    open_pair(zeros(512));
    int64_t pending = INT64_MAX - 100;
    testing::internal::CaptureStderr();
    EXPECT_EQ(copy(4096, &pending), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), diagnostic("overflow reading 'source'"));
}

// The names passed in serve the messages only, so the directory is reported as 'source' and the
// read-only descriptor as 'dest'.
TEST_F(CopyStream, ReportsTheFailedReadOrWrite)
{
    open_pair(data(100));
    ASSERT_EQ(mkdir(path("directory").c_str(), 0755), 0);
    int directory_fd = open(path("directory").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int read_only_fd = open(path("source").c_str(), O_RDONLY | O_CLOEXEC);
    struct {
        const char *name;
        int from;
        int to;
        std::string message;
    } cases[] = {
        {"reading a directory", directory_fd, dest_fd,
         diagnostic("error reading 'source'", EISDIR)},
        {"writing a read-only descriptor", source_fd, read_only_fd,
         diagnostic("error writing 'dest'", EBADF)},
    };
    for (bool detect_zeros : {false, true}) {
        for (const auto &row : cases) {
            SCOPED_TRACE(std::string(row.name) + (detect_zeros ? ", detecting zeros" : ""));
            // The write row reads the source to its end. Without the rewind its second round would
            // find nothing to read, write nothing and so not fail.
            ASSERT_EQ(lseek(source_fd, 0, SEEK_SET), 0);
            int64_t pending = 0;
            testing::internal::CaptureStderr();
            EXPECT_EQ(copy_stream(row.from, row.to, &buffer, 4096, "source", "dest", INT64_MAX,
                                  detect_zeros ? &pending : nullptr, &report),
                      -1);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), row.message);
        }
    }
    close(directory_fd);
    close(read_only_fd);
}

// Works from the current offset: 32 KiB plus a gap of 64 KiB gives 96 KiB, both returned and left
// as the new offset. The file keeps its 128 KiB because punching frees blocks without changing the
// length.
TEST_F(CopyStream, PunchesAGapAndMovesTheOffsetPastIt)
{
    open_pair("");
    ASSERT_EQ(write(dest_fd, data(128 * kib).data(), 128 * kib), 128 * kib);
    ASSERT_EQ(fsync(dest_fd), 0);
    ASSERT_EQ(lseek(dest_fd, 32 * kib, SEEK_SET), 32 * kib);
    EXPECT_EQ(punch_gap(dest_fd, "dest", 64 * kib), 96 * kib);
    EXPECT_EQ(lseek(dest_fd, 0, SEEK_CUR), 96 * kib);
    EXPECT_EQ(status_of(path("dest")).st_size, 128 * kib);
    EXPECT_EQ(data_map(path("dest")), std::vector<extent>({{0, 32 * kib}, {96 * kib, 32 * kib}}));
}

// The two descriptors fail at different steps. A pipe cannot seek, so it stops before any
// punching; the read-only file seeks well and is refused when its blocks are to be freed.
TEST_F(CopyStream, ReportsAGapThatCannotBeMadeOrPunched)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    open_pair("");
    int read_only_fd = open(path("source").c_str(), O_RDONLY | O_CLOEXEC);
    testing::internal::CaptureStderr();
    EXPECT_EQ(punch_gap(pipe_fds[1], "pipe", 4096), -1);
    EXPECT_EQ(punch_gap(read_only_fd, "read-only", 4096), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              diagnostic("cannot lseek 'pipe'", ESPIPE) +
                  diagnostic("error deallocating 'read-only'", EBADF));
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    close(read_only_fd);
}

TEST_F(CopyStream, HasNoOffloadPrimitive)
{
    open_pair(data(1000));
    // Cleared first, so that the ENOSYS below must come from this call.
    errno = 0;
    EXPECT_EQ(offload_copy(source_fd, dest_fd, 1000), -1);
    EXPECT_EQ(errno, ENOSYS);
    // A refused offload leaves both files as they were, so another way of copying can start at the
    // same place.
    EXPECT_EQ(lseek(source_fd, 0, SEEK_CUR), 0);
    EXPECT_EQ(status_of(path("dest")).st_size, 0);
}

// The whole transfer of one source under each sparse mode.
TEST_F(CopyStream, TransferGoesThroughTheReservedBufferAtMostItsSizeAtATime)
{
    std::string content;
    // 4096 is not a multiple of 26, so each block starts at a different letter and a stale block
    // in the buffer would not match the tail.
    for (int i = 0; i < 10000; ++i)
        content += static_cast<char>('a' + i % 26);
    open_pair(content);
    struct stat source_status, dest_status;
    ASSERT_EQ(fstat(source_fd, &source_status), 0);
    ASSERT_EQ(fstat(dest_fd, &dest_status), 0);
    // Smaller than the transfer would ask for: the reads are of its size,
    // and the last one leaves the source's tail in it.
    std::string reserved(4096, '\0');
    // Hides the fixture's buffer, which stays null. This memory belongs to the string, so the
    // fixture must not free it.
    const transfer_buffer buffer = {.data = reserved.data(), .size = reserved.size()};
    file_pair files = files_of(source_fd, "source", dest_fd, "dest");
    files.source_status = &source_status;
    files.dest_status = &dest_status;
    files.reserved_buffer = &buffer;
    cp_options options = install_options(false);
    EXPECT_EQ(transfer_data(&files, &options, &report), 10000);
    EXPECT_EQ(read_file(path("dest")), content);
    // 10000 bytes arrive as 4096, 4096 and 1808; the last read overwrites only the first 1808
    // bytes of the buffer.
    EXPECT_EQ(reserved.substr(0, 10000 - 2 * 4096), content.substr(2 * 4096));
}

struct sparse_mode_case {
    const char *name;
    sparse_type mode;
    file_shape shape;
    const char *offload;
    const char *holes;
    std::vector<extent> expected_map;
};

TEST_F(CopyStream, TransferKeepsHolesAsTheSparseModeSays)
{
    // Both files read the same and differ only in layout: the outer two MiB are holes in one and
    // written zeros in the other. Any difference between their rows therefore comes from the
    // allocation, not from the content.
    file_shape sparse = {"sparse", 3 * mib, {{mib, mib}}};
    file_shape zero_filled = {
        "zero-filled", 3 * mib, {{0, mib, true}, {mib, mib}, {2 * mib, mib, true}}};
    // Auto keeps the source's layout: holes stay holes and written zeros stay data. Never fills
    // the holes, giving one extent of 3 MiB. Always also turns written zeros into holes, which
    // takes reading the data, so offload is avoided there.
    const sparse_mode_case cases[] = {
        {"sparse, auto", SPARSE_AUTO, sparse, "unsupported", "SEEK_HOLE", {{mib, mib}}},
        {"sparse, never", SPARSE_NEVER, sparse, "unsupported", "no", {{0, 3 * mib}}},
        {"sparse, always", SPARSE_ALWAYS, sparse, "unsupported", "SEEK_HOLE", {{mib, mib}}},
        {"zero-filled, auto", SPARSE_AUTO, zero_filled, "unsupported", "no", {{0, 3 * mib}}},
        {"zero-filled, always", SPARSE_ALWAYS, zero_filled, "avoided", "zeros", {{mib, mib}}},
    };
    for (const sparse_mode_case &row : cases) {
        SCOPED_TRACE(row.name);
        open_pair("");
        // Rewrites the same file in place, so source_fd, already open, sees the new content. The
        // statuses are read only afterwards, because the length and the allocated blocks must be
        // those of the shaped file.
        ASSERT_TRUE(make_shaped_file(path("source"), row.shape));
        struct stat source_status, dest_status;
        ASSERT_EQ(fstat(source_fd, &source_status), 0);
        ASSERT_EQ(fstat(dest_fd, &dest_status), 0);
        cp_options options = install_options(false);
        options.sparse_mode = row.mode;
        // The return value counts holes as well as data, so it is 3 MiB in every row.
        EXPECT_EQ(transfer_data(source_fd, &source_status, "source", dest_fd, &dest_status, "dest",
                                &options, &report),
                  row.shape.length);
        EXPECT_STREQ(copy_method_word(report.offload), row.offload);
        EXPECT_STREQ(hole_method_word(report.holes), row.holes);
        // Where the last MiB is a hole no write reaches the end, so the transfer itself has to
        // extend the file to its full length.
        EXPECT_EQ(status_of(path("dest")).st_size, row.shape.length);
        EXPECT_EQ(data_map(path("dest")), row.expected_map);
        EXPECT_TRUE(read_file(path("dest")) == read_file(path("source")));
    }
}

} // namespace
