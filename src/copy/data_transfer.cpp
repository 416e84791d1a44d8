#include "copy/data_transfer.h"

#include "copy/copy_options.h"
#include "copy/copy_stream.h"
#include "copy/file_pair.h"
#include "copy/transfer_calls.h"
#include "core/aligned_alloc.h"
#include "core/diagnostics.h"
#include "fs/full_io.h"
#include "text/quote.h"

#include <errno.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

namespace
{

// The smallest buffer worth allocating for a transfer.
const size_t smallest_transfer_block = 262144;

// Size of the units st_blocks counts.
const int64_t block_unit = 512;

// What the hole probe learned of the source: whether holes are likely,
// whether its extents are to be walked, and the first extent when known
// (end 0 when the walk must ask for it; no extent at all when the source
// holds no data).
struct hole_probe {
    bool holes_likely;
    bool walk;
    bool has_extent;
    int64_t first_start;
    int64_t first_end;
};

// A walk whose first extent is [start, end); end 0 when the walk must ask.
hole_probe walk_from(int64_t start, int64_t end)
{
    return {.holes_likely = true,
            .walk = true,
            .has_extent = true,
            .first_start = start,
            .first_end = end};
}

// Whether the source is worth probing for holes: a regular file with
// fewer allocated blocks than its length needs.
bool may_have_holes(const struct stat *status)
{
    return S_ISREG(status->st_mode) && status->st_blocks < status->st_size / block_unit;
}

// Fills *probe for the source. False after a diagnostic.
bool probe_holes(const file_pair *files, hole_probe *probe)
{
    const struct stat *status = files->source_status;
    // Until the file system shows holes: every byte copied, none skipped.
    *probe = {};
    if (!may_have_holes(status))
        return true;
    probe->holes_likely = true;
    off_t data = transfer_seek(files->source_fd, 0, SEEK_DATA);
    if (data > 0) {
        *probe = walk_from(data, /*end=*/0);
        return true;
    }
    if (data < 0) {
        if (errno == ENXIO)
            probe->walk = true;
        else if (errno != EINVAL && errno != EOPNOTSUPP) {
            report_seek_error(files->source_name);
            return false;
        }
        return true;
    }
    off_t hole = transfer_seek(files->source_fd, 0, SEEK_HOLE);
    if (hole < 0)
        return true;
    if (hole >= status->st_size) {
        // Allocated blocks but no hole: the offset the probe moved goes back.
        probe->holes_likely = false;
        if (transfer_seek(files->source_fd, 0, SEEK_SET) == 0)
            return true;
        report_seek_error(files->source_name);
        return false;
    }
    *probe = walk_from(/*start=*/0, hole);
    return true;
}

// The end of the extent that starts at `start`, with the logical end of the
// source updated when the file system places it elsewhere. 0 when the walk
// is over, -1 after a diagnostic.
int64_t extent_end(const file_pair *files, int64_t start, int64_t *logical_end)
{
    off_t end = transfer_seek(files->source_fd, start, SEEK_HOLE);
    if (end >= 0)
        return end;
    if (errno != ENXIO)
        return report_seek_error(files->source_name);
    if (*logical_end > start)
        return *logical_end;
    end = transfer_seek(files->source_fd, 0, SEEK_END);
    if (end < 0)
        return report_seek_error(files->source_name);
    *logical_end = end;
    return end > start ? end : 0;
}

// Copies extent after extent as the file system lists them, punching the
// gaps between them. Returns the logical end of the source and stores the
// length of the trailing hole in *pending, or -1 after a diagnostic.
int64_t walk_extents(const file_pair *files, const hole_probe *probe, transfer_buffer *buffer,
                     int64_t *pending, method_report *report)
{
    report->holes = holes_seek_hole;
    int64_t logical_end = files->source_status->st_size;
    int64_t previous_end = 0;
    int64_t start = probe->first_start;
    int64_t end = probe->first_end;
    bool more = probe->has_extent;
    while (more) {
        if (end == 0)
            end = extent_end(files, start, &logical_end);
        if (end <= 0) {
            if (end < 0)
                return -1;
            break;
        }
        if (end > logical_end)
            logical_end = end;
        if (transfer_seek(files->source_fd, start, SEEK_SET) < 0)
            return report_seek_error(files->source_name);
        if (start > previous_end && punch_gap(files, start - previous_end) < 0)
            return -1;
        int64_t copied = copy_stream(files, buffer, end - start, /*pending_hole=*/nullptr, report);
        if (copied < 0)
            return -1;
        previous_end = start + copied;
        if (copied < end - start) {
            // The source has shrunk while being copied.
            logical_end = previous_end;
            break;
        }
        off_t next = transfer_seek(files->source_fd, previous_end, SEEK_DATA);
        if (next < 0) {
            if (errno != ENXIO)
                return report_seek_error(files->source_name);
            more = false;
        }
        start = next;
        end = 0;
    }
    *pending = logical_end - previous_end;
    return logical_end;
}

int64_t gcd(int64_t a, int64_t b)
{
    while (b != 0) {
        int64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// The buffer size for copying every byte: large enough for a small regular
// source to be read with its end of file in one go, and a multiple of both
// files' block sizes.
size_t widened_buffer_size(size_t buffer_size, const struct stat *source_status,
                           const struct stat *dest_status)
{
    int64_t source_block = transfer_block_size(source_status);
    int64_t dest_block = transfer_block_size(dest_status);
    int64_t quotient = source_block / gcd(source_block, dest_block);
    int64_t multiple =
        quotient > (INT64_MAX - 1) / dest_block ? source_block : quotient * dest_block;
    int64_t size = buffer_size;
    if (S_ISREG(source_status->st_mode) && source_status->st_size >= 0 &&
        source_status->st_size < size)
        size = source_status->st_size + 1;
    int64_t sum = size > INT64_MAX - (multiple - 1) ? INT64_MAX : size + (multiple - 1);
    return sum / multiple * multiple;
}

// Gives the destination its trailing hole of `pending` bytes before `length`.
// False after a diagnostic.
bool make_trailing_hole(const file_pair *files, int64_t length, int64_t pending)
{
    if (transfer_truncate(files->dest_fd, length) < 0) {
        report_error(0, errno, "failed to extend %s", quote_file_name(files->dest.name));
        return false;
    }
    return deallocate_or_report(files, length - pending, pending);
}

} // namespace

size_t transfer_block_size(const struct stat *status)
{
    size_t block = status->st_blksize > 0 ? status->st_blksize : block_unit;
    size_t size = block + (smallest_transfer_block - 1) - (smallest_transfer_block - 1) % block;
    if (S_ISREG(status->st_mode) && (size & (size - 1)) != 0) {
        size_t power = 1;
        while (power <= size)
            power <<= 1;
        size = power;
    }
    return size < largest_single_transfer ? size : largest_single_transfer;
}

int64_t transfer_data(const file_pair *files, const cp_options *options, method_report *report)
{
    const struct stat *dest_status = files->dest_status;
    transfer_buffer buffer = {.data = nullptr, .size = transfer_block_size(dest_status)};
    hole_probe probe;
    if (!probe_holes(files, &probe))
        return -1;
    bool make_holes = S_ISREG(dest_status->st_mode) &&
                      (options->sparse_mode == SPARSE_ALWAYS ||
                       (options->sparse_mode == SPARSE_AUTO && probe.holes_likely));
    if (!make_holes)
        buffer.size = widened_buffer_size(buffer.size, files->source_status, dest_status);

    // The probe left the offset at the first data, which a copy of every
    // byte must not skip.
    if (probe.walk && !make_holes && transfer_seek(files->source_fd, 0, SEEK_SET) != 0)
        return report_seek_error(files->source_name);

    const transfer_buffer *reserved = files->reserved_buffer;
    if (reserved) {
        buffer.data = reserved->data;
        if (buffer.size > reserved->size)
            buffer.size = reserved->size;
    }

    int64_t pending = 0;
    int64_t result;
    if (probe.walk && make_holes)
        result = walk_extents(files, &probe, &buffer, &pending, report);
    else
        result = copy_stream(files, &buffer, INT64_MAX, make_holes ? &pending : nullptr, report);
    if (result >= 0 && pending > 0 && !make_trailing_hole(files, result, pending))
        result = -1;
    if (!reserved)
        free(buffer.data);
    return result;
}

transfer_buffer reserve_transfer_buffer(const struct stat *source_status,
                                        const struct stat *dest_fs_status)
{
    struct stat new_file = dest_fs_status ? *dest_fs_status : *source_status;
    new_file.st_mode = S_IFREG | 0600;
    // The widened size, for a copy of every byte; a source that may have
    // holes may instead be walked with the plain size, whichever is larger.
    size_t plain = transfer_block_size(&new_file);
    size_t size = widened_buffer_size(plain, source_status, &new_file);
    if (may_have_holes(source_status) && plain > size)
        size = plain;
    return {.data = static_cast<char *>(aligned_alloc_or_die(getpagesize(), size)), .size = size};
}

void keep_transfer_buffers_in_the_heap(void)
{
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    // Above the largest buffer a copy asks for, and with room to keep one
    // freed buffer without handing it back.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 2 << 20);
#endif
}
