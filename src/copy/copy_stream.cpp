#include "copy/copy_stream.h"

#include "copy/file_pair.h"
#include "copy/transfer_calls.h"
#include "core/aligned_alloc.h"
#include "core/diagnostics.h"
#include "text/quote.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace
{

// The most the offload primitive is asked for in one call.
const int64_t largest_offload = 0x7FFFFFFFC0000000;

// Whether the `length` (> 0) bytes at `chunk` are all zero: a few bytes one
// by one, so that the rest can be compared with itself shifted by as many.
bool is_zero_chunk(const char *chunk, size_t length)
{
    size_t head = (length - 1) % 16 + 1;
    for (size_t i = 0; i < head; i++)
        if (chunk[i] != 0)
            return false;
    return memcmp(chunk, chunk + head, length - head) == 0;
}

bool write_or_report(const file_pair *files, const char *data, size_t length)
{
    if (transfer_write(files->dest_fd, data, length) == static_cast<ptrdiff_t>(length))
        return true;
    report_error(0, errno, "error writing %s", quote_file_name(files->dest.name));
    return false;
}

// Where a zero-detecting copy stands: the data run waiting in the buffer
// (start and length), and the zero run not yet written, which may have
// begun in an earlier read.
struct run_state {
    size_t data_start;
    size_t data_length;
    int64_t zero_length;
};

// Adds one chunk of the bytes just read to the runs, writing a data run that
// a zero chunk ends and punching a zero run that a data chunk ends. False
// after a diagnostic.
bool add_chunk(const file_pair *files, run_state *runs, const char *buffer, size_t offset,
               size_t length)
{
    bool zero = is_zero_chunk(buffer + offset, length);
    int64_t run_length = zero ? runs->zero_length : static_cast<int64_t>(runs->data_length);
    if (run_length > INT64_MAX - static_cast<int64_t>(length)) {
        report_error(0, 0, "overflow reading %s", quote_file_name(files->source_name));
        return false;
    }
    if (zero) {
        if (runs->data_length > 0 &&
            !write_or_report(files, buffer + runs->data_start, runs->data_length))
            return false;
        runs->data_length = 0;
        runs->zero_length += length;
        return true;
    }
    if (runs->zero_length > 0 && punch_gap(files, runs->zero_length) < 0)
        return false;
    runs->zero_length = 0;
    if (runs->data_length == 0)
        runs->data_start = offset;
    runs->data_length += length;
    return true;
}

// Writes the `count` bytes just read, leaving holes for zero chunks. False
// after a diagnostic.
bool write_sparsely(const file_pair *files, run_state *runs, const char *buffer, size_t count)
{
    for (size_t offset = 0; offset < count; offset += zero_chunk_size) {
        size_t length = count - offset < zero_chunk_size ? count - offset : zero_chunk_size;
        if (!add_chunk(files, runs, buffer, offset, length))
            return false;
    }
    bool written = runs->data_length == 0 ||
                   write_or_report(files, buffer + runs->data_start, runs->data_length);
    runs->data_length = 0;
    return written;
}

// One read of at most `count` bytes, repeated after an interruption. The
// bytes read, 0 at end of file, or -1 after a diagnostic.
ssize_t read_or_report(const file_pair *files, char *buffer, size_t count)
{
    for (;;) {
        ssize_t got = transfer_read(files->source_fd, buffer, count);
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            report_error(0, errno, "error reading %s", quote_file_name(files->source_name));
            return -1;
        }
    }
}

} // namespace

int64_t copy_stream(const file_pair *files, transfer_buffer *buffer, int64_t max_count,
                    int64_t *pending_hole, method_report *report)
{
    if (report->holes == holes_unknown)
        report->holes = pending_hole ? holes_zeros : holes_none;
    if (pending_hole)
        report->offload = method_avoided;
    else if (offload_copy(files->source_fd, files->dest_fd,
                          max_count < largest_offload ? max_count : largest_offload) < 0)
        report->offload = method_unsupported;

    run_state runs = {
        .data_start = 0,
        .data_length = 0,
        .zero_length = pending_hole ? *pending_hole : 0,
    };
    int64_t total = 0;
    while (max_count > 0) {
        if (!buffer->data)
            buffer->data = static_cast<char *>(aligned_alloc_or_die(getpagesize(), buffer->size));
        size_t count = static_cast<uint64_t>(max_count) < buffer->size ? max_count : buffer->size;
        ssize_t got = read_or_report(files, buffer->data, count);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        bool written = pending_hole ? write_sparsely(files, &runs, buffer->data, got)
                                    : write_or_report(files, buffer->data, got);
        if (!written)
            return -1;
        total += got;
        max_count -= got;
    }
    if (pending_hole)
        *pending_hole = runs.zero_length;
    return total;
}

off_t punch_gap(const file_pair *files, off_t length)
{
    off_t end = transfer_seek(files->dest_fd, length, SEEK_CUR);
    if (end < 0)
        return report_seek_error(files->dest.name);
    return deallocate_or_report(files, end - length, length) ? end : -1;
}

int64_t report_seek_error(const char *name)
{
    report_error(0, errno, "cannot lseek %s", quote_file_name(name));
    return -1;
}

bool deallocate_or_report(const file_pair *files, off_t offset, off_t length)
{
    if (transfer_punch(files->dest_fd, offset, length) == 0 || errno == ENOSYS ||
        errno == EOPNOTSUPP)
        return true;
    report_error(0, errno, "error deallocating %s", quote_file_name(files->dest.name));
    return false;
}

int64_t offload_copy(int, int, int64_t)
{
    errno = ENOSYS;
    return -1;
}
