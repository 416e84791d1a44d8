// The regular-file copy when a call of its data path fails: this program
// links its own version of every function of the engine's system-call file,
// which passes each call through unless a test asked for it to fail.
#include "copy/transfer_calls.h"
#include "fs/full_io.h"

#include "copy_test_support.h"
#include "file_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <vector>

using namespace copy_test;

namespace
{

// call_kinds comes last and so equals the number of kinds, which sizes `calls`. New kinds belong
// before it.
enum seam_call {
    call_read,
    call_write,
    call_clone,
    call_fstat,
    call_seek_data,
    call_seek_hole,
    call_punch,
    call_truncate,
    call_close,
    call_kinds,
};

// A planned failure: the `occurrence`-th call of `call` (counting from 1)
// fails with `error`. A read failing with error 0 reports the end of the
// file instead, as a source that shrank; a close closes all the same.
struct fault {
    seam_call call;
    int occurrence;
    int error;
};

// State shared by the tests and the transfer_ functions below. plan() resets all four together, so
// it must run before the copy whose calls are to be counted.
std::vector<fault> planned;
int calls[call_kinds];
std::vector<const void *> read_buffers;
std::vector<size_t> read_counts;

// Replaces the planned failures by `next` and starts counting afresh.
void plan(const fault &next)
{
    planned = {next};
    for (int &count : calls)
        count = 0;
    read_buffers.clear();
    read_counts.clear();
}

// Adds a failure to those planned.
void also_plan(const fault &next)
{
    // Must follow plan(), which discards earlier entries. The counts run on.
    planned.push_back(next);
}

// Whether this call is a planned failure; errno is then set.
bool fails(seam_call call)
{
    // Counts before comparing, so the first call is number 1 and a planned occurrence of 0 never
    // matches. With close 1 set to EIO and close 2 to EBADF, the first close matches the first
    // entry and the second close the other, each with its own errno.
    ++calls[call];
    for (const fault &next : planned) {
        if (next.call == call && next.occurrence == calls[call]) {
            errno = next.error;
            return true;
        }
    }
    return false;
}

} // namespace

ssize_t transfer_read(int fd, void *buffer, size_t count)
{
    // Recorded before the fault check, so a failed read is listed too. When fails() returns true
    // it has just set errno to the planned error, so errno 0 there means a planned end of file.
    read_buffers.push_back(buffer);
    read_counts.push_back(count);
    if (fails(call_read))
        return errno == 0 ? 0 : -1;
    return read(fd, buffer, count);
}

ptrdiff_t transfer_write(int fd, const void *data, ptrdiff_t count)
{
    // A planned failure returns 0 with errno set and writes nothing, so the destination keeps
    // exactly the blocks of the earlier writes.
    return fails(call_write) ? 0 : write_fully(fd, data, count);
}

int transfer_clone(int dest_fd, int source_fd)
{
    return fails(call_clone) ? -1 : ioctl(dest_fd, FICLONE, source_fd);
}

int transfer_fstat(int fd, struct stat *status)
{
    return fails(call_fstat) ? -1 : fstat(fd, status);
}

off_t transfer_seek(int fd, off_t offset, int whence)
{
    // Data and hole searches are counted apart, and the && keeps one from raising the other's
    // count. Any other whence goes straight to lseek, uncounted.
    if ((whence == SEEK_DATA && fails(call_seek_data)) ||
        (whence == SEEK_HOLE && fails(call_seek_hole)))
        return -1;
    return lseek(fd, offset, whence);
}

int transfer_punch(int fd, off_t offset, off_t length)
{
    if (fails(call_punch))
        return -1;
    // Linux demands KEEP_SIZE with PUNCH_HOLE, so punching never lengthens the file; a trailing
    // hole gets its length from transfer_truncate().
    return fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length);
}

int transfer_truncate(int fd, off_t length)
{
    return fails(call_truncate) ? -1 : ftruncate(fd, length);
}

int transfer_close(int fd)
{
    // Closes before asking for a fault: the descriptor is freed even when a failure is reported,
    // which the descriptor checks rely on, and close cannot overwrite the planned errno.
    int result = close(fd);
    return fails(call_close) ? -1 : result;
}

namespace
{

const file_shape dense = {"dense", 3 * mib, {{0, 3 * mib}}};
const file_shape trailing_hole = {"trailing hole", 4 * mib, {{0, mib}}};
const file_shape extents = {"extents", 5 * mib, {{0, mib}, {2 * mib, mib}, {4 * mib, mib}}};
const file_shape leading_hole = {"leading hole", 3 * mib, {{2 * mib, mib}}};

// What becomes of the destination.
enum outcome {
    copied,      // same length, data and holes as the source
    absent,      // never created
    empty,       // created, nothing written
    truncated_at // the source's first `kept` bytes
};

// The report lines a failed copy can print.
enum report_line { nothing_moved, clone_tried, walk_begun, plain, walked, zeros };

// Rows follow the order of report_line, which indexes them. The second word is the one about the
// clone.
const char *const report_words[][3] = {
    {"unknown", "unknown", "unknown"},           {"unknown", "unsupported", "unknown"},
    {"unknown", "unsupported", "SEEK_HOLE"},     {"unsupported", "unsupported", "no"},
    {"unsupported", "unsupported", "SEEK_HOLE"}, {"avoided", "unsupported", "zeros"},
};

// One failure and its consequences: the diagnostic ("" when the copy
// succeeds), where %S stands for the quoted source name and %D for the
// destination's, with its system error; the report line; the destination.
struct fault_case {
    const char *name;
    file_shape shape;
    fault failure;
    const char *message;
    int error;
    report_line line;
    outcome result;
    int64_t kept;
};

std::string expand(std::string text, const std::string &source, const std::string &dest)
{
    // Each pass searches from the start until no mark is left, so a quoted name must not itself
    // contain a mark; a source name holding %S would keep this loop going forever.
    for (size_t at; (at = text.find("%S")) != std::string::npos;)
        text.replace(at, 2, quoted_name(source));
    for (size_t at; (at = text.find("%D")) != std::string::npos;)
        text.replace(at, 2, quoted_name(dest));
    return text;
}

using TransferFaults = ScratchDirectoryTest;

void check_fault(const fault_case &row, const std::string &source, const std::string &dir)
{
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(make_shaped_file(source, row.shape));
    std::string dest = dir + "/copy";
    // Each row starts without a destination, so what is found afterwards is this copy's work. On
    // the first row there may be nothing to remove, and the result is ignored.
    unlink(dest.c_str());
    int free_fd = lowest_free_fd();
    plan(row.failure);
    copy_result result = copy_file(source, dir, "copy", install_options(true));
    // Guards the rows that expect success: without it they would pass although the failure was
    // never reached. More calls than the planned one are fine, as the copy may go on.
    EXPECT_GE(calls[row.failure.call], row.failure.occurrence) << "the fault never came";
    EXPECT_EQ(result.ok, row.message[0] == '\0');
    std::string message = expand(row.message, source, dest);
    EXPECT_EQ(result.err, row.message[0] == '\0' ? "" : diagnostic(message, row.error));
    const char *const *words = report_words[row.line];
    EXPECT_EQ(result.out, method_line(words[0], words[1], words[2]));
    EXPECT_EQ(lowest_free_fd(), free_fd);
    struct stat status = status_of(dest);
    switch (row.result) {
    case copied:
        EXPECT_EQ(status.st_size, row.shape.length);
        EXPECT_EQ(data_map(dest), data_map(source));
        EXPECT_TRUE(read_file(dest) == read_file(source));
        break;
    case absent:
        EXPECT_EQ(status.st_nlink, 0u);
        break;
    case empty:
        EXPECT_EQ(status.st_nlink, 1u);
        EXPECT_EQ(status.st_size, 0);
        break;
    case truncated_at:
        EXPECT_EQ(status.st_size, row.kept);
        EXPECT_TRUE(read_file(dest) == read_file(source).substr(0, row.kept));
        break;
    }
}

// The rows also fix the order of the calls. The first fstat is the source's and the second the
// destination's, with the clone tried between them. EXDEV or ENOTTY from the clone leads to an
// ordinary copy, while EIO, ENOSPC, ENOMEM and EDQUOT end it. A first extent probe refused with
// EINVAL or EOPNOTSUPP falls back to looking for zeros, while EIO ends the copy.
TEST_F(TransferFaults, ReportsEachFailedCallOnceAndClosesBothFiles)
{
    // The size of one read, which MovesAllDataThroughOnePageAlignedBuffer checks. When the third
    // read fails, two blocks have been written, 2 * 262144 = 524288 bytes. A second search for
    // data that fails leaves the whole first extent, 1 MiB. A second read that reports the end of
    // the file leaves one block and no diagnostic.
    const int64_t block = 262144;
    // clang-format off
    const fault_case cases[] = {
        {"first read fails", dense, {call_read, 1, EIO}, "error reading %S", EIO, plain, empty, 0},
        {"third read fails", dense, {call_read, 3, EIO}, "error reading %S", EIO, plain, truncated_at, 2 * block},
        {"an interrupted read", dense, {call_read, 2, EINTR}, "", 0, plain, copied, 0},
        {"second write finds no space", dense, {call_write, 2, ENOSPC}, "error writing %D", ENOSPC, plain, truncated_at, block},
        {"clone fails with an I/O error", dense, {call_clone, 1, EIO}, "failed to clone %D from %S", EIO, nothing_moved, empty, 0},
        {"clone finds no space", dense, {call_clone, 1, ENOSPC}, "failed to clone %D from %S", ENOSPC, nothing_moved, empty, 0},
        {"clone finds no memory", dense, {call_clone, 1, ENOMEM}, "failed to clone %D from %S", ENOMEM, nothing_moved, empty, 0},
        {"clone exceeds the quota", dense, {call_clone, 1, EDQUOT}, "failed to clone %D from %S", EDQUOT, nothing_moved, empty, 0},
        {"clone across file systems", dense, {call_clone, 1, EXDEV}, "", 0, plain, copied, 0},
        {"clone not known to the file", dense, {call_clone, 1, ENOTTY}, "", 0, plain, copied, 0},
        {"source status unreadable", dense, {call_fstat, 1, EIO}, "cannot fstat %S", EIO, nothing_moved, absent, 0},
        {"destination status unreadable", dense, {call_fstat, 2, EIO}, "cannot fstat %D", EIO, clone_tried, empty, 0},
        {"destination close fails", dense, {call_close, 1, EIO}, "failed to close %D", EIO, plain, copied, 0},
        {"source close fails", dense, {call_close, 2, EIO}, "failed to close %S", EIO, plain, copied, 0},
        {"no extent listing", trailing_hole, {call_seek_data, 1, EINVAL}, "", 0, zeros, copied, 0},
        {"extent listing not supported", extents, {call_seek_data, 1, EOPNOTSUPP}, "", 0, zeros, copied, 0},
        {"no end for the first extent", extents, {call_seek_hole, 1, EIO}, "", 0, zeros, copied, 0},
        {"extent probe fails", extents, {call_seek_data, 1, EIO}, "cannot lseek %S", EIO, clone_tried, empty, 0},
        {"next extent cannot be found", extents, {call_seek_data, 2, EIO}, "cannot lseek %S", EIO, walked, truncated_at, mib},
        {"second extent has no end", extents, {call_seek_hole, 2, EIO}, "cannot lseek %S", EIO, walked, truncated_at, mib},
        {"first extent after a hole has no end", leading_hole, {call_seek_hole, 1, EIO}, "cannot lseek %S", EIO, walk_begun, empty, 0},
        {"gap cannot be punched", extents, {call_punch, 1, EIO}, "error deallocating %D", EIO, walked, truncated_at, mib},
        {"gaps the file system cannot punch", extents, {call_punch, 1, EOPNOTSUPP}, "", 0, walked, copied, 0},
        {"trailing hole cannot be made", trailing_hole, {call_truncate, 1, EIO}, "failed to extend %D", EIO, walked, truncated_at, mib},
        {"trailing hole cannot be punched", trailing_hole, {call_punch, 1, EIO}, "error deallocating %D", EIO, walked, copied, 0},
        {"source shrinks during the walk", extents, {call_read, 2, 0}, "", 0, walked, truncated_at, block},
    };
    // clang-format on
    for (const fault_case &row : cases)
        check_fault(row, path("source"), root);
}

TEST_F(TransferFaults, ReportsBothFailedClosesDestinationFirst)
{
    ASSERT_TRUE(make_shaped_file(path("source"), dense));
    int free_fd = lowest_free_fd();
    // Different errors show that each diagnostic carries the errno of its own close and that the
    // destination is closed first.
    plan({call_close, 1, EIO});
    also_plan({call_close, 2, EBADF});
    copy_result result = copy_file(path("source"), root, "copy", install_options(false));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.err, diagnostic("failed to close " + quoted_name(path("copy")), EIO) +
                              diagnostic("failed to close " + quoted_name(path("source")), EBADF));
    EXPECT_EQ(lowest_free_fd(), free_fd);
    EXPECT_TRUE(read_file(path("copy")) == read_file(path("source")));
}

// A clone under each clone mode, on a file system that cannot clone.
struct clone_mode_case {
    const char *name;
    reflink_type mode;
    int expected_clone_calls;
    bool expected_ok;
    const char *expected_clone_word;
};

TEST_F(TransferFaults, TriesTheCloneAsTheCloneModeSays)
{
    ASSERT_TRUE(make_shaped_file(path("source"), dense));
    const clone_mode_case cases[] = {
        {"never", REFLINK_NEVER, 0, true, "unknown"},
        {"auto", REFLINK_AUTO, 1, true, "unsupported"},
        {"always", REFLINK_ALWAYS, 1, false, "unknown"},
    };
    for (const clone_mode_case &row : cases) {
        SCOPED_TRACE(row.name);
        unlink(path("copy").c_str());
        // The refusal is planned, so the outcome does not depend on the file system below. Under
        // `never` it stays unused, `auto` falls back to an ordinary copy, and `always` fails and
        // leaves no data.
        plan({call_clone, 1, EOPNOTSUPP});
        cp_options options = install_options(true);
        options.reflink_mode = row.mode;
        copy_result result = copy_file(path("source"), root, "copy", options);
        EXPECT_EQ(calls[call_clone], row.expected_clone_calls);
        EXPECT_EQ(result.ok, row.expected_ok);
        std::string refusal =
            "failed to clone " + quoted_name(path("copy")) + " from " + quoted_name(path("source"));
        EXPECT_EQ(result.err, row.expected_ok ? "" : diagnostic(refusal, EOPNOTSUPP));
        EXPECT_NE(result.out.find(std::string("reflink: ") + row.expected_clone_word + ","),
                  std::string::npos)
            << result.out;
        EXPECT_EQ(status_of(path("copy")).st_size, row.expected_ok ? dense.length : 0);
    }
}

// A refused clone, and whether later files of the same pair of devices
// still try one.
struct clone_refusal_case {
    const char *name;
    int error;
    int expected_clone_calls; // over two copies
};

TEST_F(TransferFaults, SkipsTheCloneForAPairOfDevicesThatRefusedIt)
{
    ASSERT_TRUE(make_shaped_file(path("source"), dense));
    const clone_refusal_case cases[] = {
        {"file system cannot clone", EOPNOTSUPP, 1},
        // Source and destination lie on one device here: the refusal says
        // nothing of the pair.
        {"cross-device refusal on one device", EXDEV, 2},
        {"this file cannot be cloned", EINVAL, 2},
        {"not known to the file", ENOTTY, 2},
    };
    for (const clone_refusal_case &row : cases) {
        SCOPED_TRACE(row.name);
        // Fresh for each row, so a refusal remembered in one row cannot suppress a clone in the
        // next. Both copies of a row share it through options.refused_clones, so it must outlive
        // them.
        clone_refusals refusals = {};
        cp_options options = install_options(true);
        options.refused_clones = &refusals;
        // Planned once before both copies, so the counts run across the two. The second refusal
        // makes a second try fail alike; the report line is the same either way, and only the
        // count tells whether the clone was skipped.
        plan({call_clone, 1, row.error});
        also_plan({call_clone, 2, row.error});
        for (const char *copy : {"first", "second"}) {
            unlink(path(copy).c_str());
            copy_result result = copy_file(path("source"), root, copy, options);
            EXPECT_TRUE(result.ok) << result.err;
            EXPECT_EQ(result.out, method_line("unsupported", "unsupported", "no")) << copy;
            EXPECT_TRUE(read_file(path(copy)) == read_file(path("source"))) << copy;
        }
        EXPECT_EQ(calls[call_clone], row.expected_clone_calls);
    }
}

TEST_F(TransferFaults, MovesAllDataThroughOnePageAlignedBuffer)
{
    for (const file_shape &shape : {dense, extents}) {
        SCOPED_TRACE(shape.name);
        ASSERT_TRUE(make_shaped_file(path("source"), shape));
        unlink(path("copy").c_str());
        // Plans no failure and only clears the counts and the read records: call_kinds with
        // occurrence 0 matches no call.
        plan({call_kinds, 0, 0});
        copy_result result = copy_file(path("source"), root, "copy", install_options(false));
        ASSERT_TRUE(result.ok) << result.err;
        ASSERT_FALSE(read_buffers.empty());
        for (size_t i = 0; i < read_buffers.size(); i++) {
            EXPECT_EQ(read_buffers[i], read_buffers[0]) << "read " << i;
            // Both shapes consist of whole blocks, 12 of 262144 bytes in dense and 4 in each
            // extent of the other, so no read has a reason to ask for less.
            EXPECT_EQ(read_counts[i], 262144u) << "read " << i;
        }
        // Checking the first address is enough, as the loop compared the others with it.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(read_buffers[0]) % getpagesize(), 0u);
    }
}

} // namespace
