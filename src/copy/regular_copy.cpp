#include "copy/regular_copy.h"

#include "chdir-long/trusted_source.h"
#include "copy/copy_attributes.h"
#include "copy/copy_options.h"
#include "copy/data_transfer.h"
#include "copy/file_pair.h"
#include "copy/method_report.h"
#include "copy/transfer_calls.h"
#include "core/diagnostics.h"
#include "fs/file_names.h"
#include "fs/opening.h"
#include "fs/same_entry.h"
#include "text/quote.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{

const char fstat_error_format[] = "cannot fstat %s";
const char create_error_format[] = "cannot create regular file %s";

// Reads the status of the open source and checks that it is the file the
// caller examined; the fresh status then replaces the examined one. False
// after a diagnostic.
bool recheck_source(opened_source *source)
{
    struct stat fresh;
    if (transfer_fstat(source->fd, &fresh) != 0) {
        report_error(0, errno, fstat_error_format, quote_file_name(source->name));
        return false;
    }
    if (!same_inode(&fresh, &source->status)) {
        report_error(0, 0, "skipping file %s, as it was replaced while being copied",
                     quote_file_name(source->name));
        return false;
    }
    source->status = fresh;
    return true;
}

// Creates the destination exclusively, so that nothing another process put
// under the name since it was found free is written through. The descriptor,
// or -1 after a diagnostic.
int create_destination(const destination *dest, mode_t mode)
{
    int fd = openat_above_stdio(dest->dir_fd, dest->relative, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (fd >= 0)
        return fd;
    int error = errno;
    char link_byte;
    if (error == EEXIST && readlinkat(dest->dir_fd, dest->relative, &link_byte, 1) >= 0) {
        report_error(0, 0, "not writing through dangling symlink %s", quote_file_name(dest->name));
        return -1;
    }
    if (error == EISDIR && ends_with_slash(dest->name))
        error = ENOTDIR;
    report_error(0, error, create_error_format, quote_file_name(dest->name));
    return -1;
}

// The destination open for writing: its descriptor, or -1 after a
// diagnostic, and whether that is of a file made here. A creation that
// fails makes nothing: whatever holds the name now was not made here.
struct opened_destination {
    int fd;
    bool created;
};

// Opens the destination for writing: created when `name_is_free`, else
// truncated, and created after all when it has vanished meanwhile. An
// existing name is never followed as a link nor waited on as a FIFO.
opened_destination open_destination(const destination *dest, mode_t mode, bool name_is_free)
{
    if (dest->dir_error) {
        report_error(0, dest->dir_error, create_error_format, quote_file_name(dest->name));
        return {.fd = -1, .created = false};
    }
    if (!name_is_free) {
        int fd = openat_above_stdio(dest->dir_fd, dest->relative,
                                    O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd >= 0 || errno != ENOENT) {
            if (fd < 0)
                report_error(0, errno, create_error_format, quote_file_name(dest->name));
            return {.fd = fd, .created = false};
        }
    }
    int fd = create_destination(dest, mode);
    return {.fd = fd, .created = fd >= 0};
}

// The destination as the system calls name it: the new file in its
// staging place when it has one, which fails as the destination would.
destination addressed_destination(const destination *dest)
{
    if (!dest->staging)
        return *dest;
    destination addressed = dest->staging->at;
    if (dest->dir_error)
        addressed.dir_error = dest->dir_error;
    return addressed;
}

// Whether a clone from the device `source` was ever refused: only then is
// the destination's status worth reading before the attempt.
bool source_ever_refused(const clone_refusals *refusals, dev_t source)
{
    if (!refusals)
        return false;
    for (int i = 0; i < refusals->used; i++)
        if (refusals->pairs[i].source == source)
            return true;
    return false;
}

bool pair_refused(const clone_refusals *refusals, dev_t source, dev_t dest)
{
    for (int i = 0; i < refusals->used; i++)
        if (refusals->pairs[i].source == source && refusals->pairs[i].dest == dest)
            return true;
    return false;
}

// Remembers a refusal that holds for every file of the pair: the file
// system cannot clone at all, or the two devices differ. Other errors
// (EINVAL for a file the file system cannot clone, say) are the file's own.
void remember_clone_refusal(clone_refusals *refusals, int error, dev_t source, dev_t dest)
{
    bool whole_pair = error == EOPNOTSUPP || (error == EXDEV && source != dest);
    if (refusals && whole_pair && refusals->used < clone_refusals_size)
        refusals->pairs[refusals->used++] = {.source = source, .dest = dest};
}

// What a clone attempt leaves the copy to do.
enum clone_outcome { clone_done, clone_failed, clone_not_possible };

// Tries the clone; a refusal leaves its error in *refusal.
clone_outcome try_clone(const file_pair *files, const cp_options *options, method_report *report,
                        int *refusal)
{
    if (options->reflink_mode == REFLINK_NEVER)
        return clone_not_possible;
    if (transfer_clone(files->dest_fd, files->source_fd) == 0) {
        report->clone = method_yes;
        return clone_done;
    }
    // These say that the clone was possible and went wrong, or that it was
    // required: copying the data instead would hide the failure.
    bool fatal = errno == EIO || errno == ENOMEM || errno == ENOSPC || errno == EDQUOT ||
                 options->reflink_mode == REFLINK_ALWAYS;
    if (fatal) {
        report_error(0, errno, "failed to clone %s from %s", quote_file_name_n(0, files->dest.name),
                     quote_file_name_n(1, files->source_name));
        return clone_failed;
    }
    *refusal = errno;
    report->clone = method_unsupported;
    return clone_not_possible;
}

// Reads the status of the freshly opened destination: the identity of the
// file this copy makes, its block size and the mode it was created with.
bool read_dest_status(const file_pair *files)
{
    if (transfer_fstat(files->dest_fd, files->dest_status) == 0)
        return true;
    report_error(0, errno, fstat_error_format, quote_file_name(files->dest.name));
    return false;
}

// The clone, unless this pair of devices refused it before, followed by
// the reading of the destination's status. The status comes first only
// when it can spare the attempt; a failure to read it there is left for
// the second reading to report.
clone_outcome clone_and_read_status(const file_pair *files, const cp_options *options,
                                    method_report *report)
{
    clone_refusals *refusals = options->refused_clones;
    dev_t source = files->source_status->st_dev;
    bool status_read = options->reflink_mode == REFLINK_AUTO &&
                       source_ever_refused(refusals, source) &&
                       transfer_fstat(files->dest_fd, files->dest_status) == 0;
    clone_outcome outcome = clone_not_possible;
    int refusal = 0;
    if (status_read && pair_refused(refusals, source, files->dest_status->st_dev))
        report->clone = method_unsupported;
    else
        outcome = try_clone(files, options, report, &refusal);
    if (outcome == clone_failed || (!status_read && !read_dest_status(files)))
        return clone_failed;
    if (refusal)
        remember_clone_refusal(refusals, refusal, source, files->dest_status->st_dev);
    return outcome;
}

// Gives the open destination the source's data, by a clone or a transfer,
// and then the engine's attributes. False after a diagnostic.
bool fill_destination(const file_pair *files, const cp_options *options, method_report *report)
{
    clone_outcome outcome = clone_and_read_status(files, options, report);
    if (outcome == clone_failed)
        return false;
    if (outcome == clone_not_possible && transfer_data(files, options, report) < 0)
        return false;
    return apply_engine_attributes(files, options);
}

bool close_or_report(int fd, const char *name)
{
    if (transfer_close(fd) == 0)
        return true;
    report_error(0, errno, "failed to close %s", quote_file_name(name));
    return false;
}

void report_method(const method_report *report, const cp_options *options)
{
    if (options->report_copy_method && !options->hard_link && !options->symbolic_link)
        print_method_report(report);
}

} // namespace

bool open_examined_source(opened_source *source, const cp_options *options)
{
    walk_refusal refusal;
    source->fd = open_trusted_source(source->name, O_RDONLY, &refusal);
    if (source->fd < 0) {
        if (refusal.kind != not_refused)
            report_walk_refusal(&refusal);
        else
            report_error(0, errno, "cannot open %s for reading", quote_file_name(source->name));
        return false;
    }
    if (recheck_source(source))
        return true;
    close_or_report(source->fd, source->name);
    source->fd = -1;
    const method_report nothing_moved = {
        .offload = method_unknown, .clone = method_unknown, .holes = holes_unknown};
    report_method(&nothing_moved, options);
    return false;
}

copy_production copy_from_open_source(opened_source *source, const destination *dest,
                                      const cp_options *options, mode_t creation_mode,
                                      bool name_is_free)
{
    copy_production production = {
        .ok = false,
        .created = false,
        .dest_status = {},
        .report = {.offload = method_unknown, .clone = method_unknown, .holes = holes_unknown}};
    if (source->reserve_fd >= 0) {
        close(source->reserve_fd); // a duplicate, never written through
        source->reserve_fd = -1;
    }
    const destination addressed = addressed_destination(dest);
    opened_destination opened = open_destination(&addressed, creation_mode, name_is_free);
    if (opened.fd < 0)
        return production;
    const file_pair files = {.source_fd = source->fd,
                             .source_name = source->name,
                             .source_status = &source->status,
                             .dest_fd = opened.fd,
                             .dest_status = &production.dest_status,
                             .dest = addressed,
                             .reserved_buffer = source->buffer.data ? &source->buffer : nullptr};
    bool ok = fill_destination(&files, options, &production.report);
    production.ok = close_or_report(opened.fd, dest->name) && ok;
    production.created = opened.created;
    return production;
}

bool finish_copy(opened_source *source, const method_report *report, const cp_options *options)
{
    bool closed = close_or_report(source->fd, source->name);
    source->fd = -1;
    report_method(report, options);
    return closed;
}

copy_production produce_regular_copy(opened_source *source, const destination *dest,
                                     const cp_options *options, mode_t creation_mode,
                                     bool name_is_free)
{
    if (!open_examined_source(source, options))
        return {.ok = false, .created = false, .dest_status = {}, .report = {}};
    copy_production production =
        copy_from_open_source(source, dest, options, creation_mode, name_is_free);
    production.ok = finish_copy(source, &production.report, options) && production.ok;
    return production;
}
