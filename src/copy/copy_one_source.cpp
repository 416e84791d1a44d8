#include "copy/copy_one_source.h"

#include "copy/backup_names.h"
#include "copy/copy_options.h"
#include "copy/data_transfer.h"
#include "copy/destination.h"
#include "copy/made_copy.h"
#include "copy/method_report.h"
#include "copy/regular_copy.h"
#include "copy/rename_with_flags.h"
#include "core/alloc.h"
#include "core/diagnostics.h"
#include "fs/file_names.h"
#include "fs/same_entry.h"
#include "hash-table/file_identity.h"
#include "text/quote.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace
{

// Said of the source and of the destination alike.
const char cannot_stat_message[] = "cannot stat %s";

// The permission bits a destination is created with.
constexpr mode_t permission_bits = 0777;

// Some systems name open descriptors as character devices of one major
// number whose minor number is the descriptor; "/dev/stdin" is then itself
// the one of minor number 0. Learned on the first character device met.
// Where "/dev/stdin" is a link (to /proc/self/fd/0 on Linux), what it leads
// to is whatever standard input is, so the rule is off.
enum stdin_device_state { stdin_device_unknown, stdin_device_known, stdin_device_absent };
stdin_device_state stdin_device = stdin_device_unknown;
dev_t stdin_device_number;

// What one call knows about its destination as it goes.
struct destination_state {
    destination where;    // as given
    struct stat status;   // not following a final link, when it exists
    bool is_new;          // the name is known to be free
    bool kept_directory;  // the name holds a directory that a backup keeps
    char *backup;         // relative backup name, when a backup was made
    char *printed_backup; // the backup under the destination name's leading part
};

// The destination's status without following a final link; a directory
// that could not be opened fails with its error. 0, or -1 with errno.
int examine_destination(const destination *where, struct stat *status)
{
    if (where->dir_error) {
        errno = where->dir_error;
        return -1;
    }
    return fstatat(where->dir_fd, where->relative, status, AT_SYMLINK_NOFOLLOW);
}

// Produces the copy from the open source where `dest` says: under the
// name, or in its staging place; the reserved descriptor is given up just
// before the creation needs one. The result's `created` tells whether the
// name now holds a file this call made.
copy_production produce_copy(opened_source *source, const destination_state *dest,
                             const cp_options *options)
{
    destination where = dest->where;
    if (dest->kept_directory)
        where.dir_error = EISDIR;
    copy_production production =
        copy_from_open_source(source, &where, options, options->new_file_mode & permission_bits,
                              /*name_is_free=*/dest->is_new || where.staging);
    production.ok = finish_copy(source, &production.report, options) && production.ok;
    production.created = production.created && !where.staging;
    return production;
}

// Makes a staging place that is made on demand, now that the source is
// open, into *made, which where->staging then points to. False after a
// diagnostic.
bool make_staging_place(destination *where, staging_place *made)
{
    if (!where->staging || !where->staging->make)
        return true;
    *made = *where->staging;
    made->at.dir_fd = made->make(made->context);
    where->staging = made;
    return made->at.dir_fd >= 0;
}

// Holds a descriptor for the new file in reserve, so that its creation
// cannot fail for want of one once the old file was removed or moved
// aside. False after a diagnostic, the source then closed.
bool reserve_descriptor(opened_source *source, const destination *where)
{
    source->reserve_fd = fcntl(source->fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (source->reserve_fd >= 0)
        return true;
    // Closed first: the message may need a descriptor of its own.
    int error = errno;
    close(source->fd);
    source->fd = -1;
    report_error(0, error, "cannot create regular file %s", quote_file_name(where->name));
    return false;
}

// Closes what is open of the source when no copy followed. Neither
// descriptor was written through: a failing close loses nothing.
void close_unused_source(const opened_source *source)
{
    if (source->reserve_fd >= 0)
        close(source->reserve_fd);
    if (source->fd >= 0)
        close(source->fd);
    free(source->buffer.data);
}

void learn_stdin_device(void)
{
    struct stat status;
    if (lstat("/dev/stdin", &status) == 0 && S_ISCHR(status.st_mode) &&
        minor(status.st_rdev) == 0) {
        stdin_device_number = status.st_rdev;
        stdin_device = stdin_device_known;
    } else {
        stdin_device = stdin_device_absent;
    }
}

// The refusals before an existing destination is touched: the same file,
// a directory, a file this run made, a backup that would replace the
// source. True after the diagnostic.
bool refuse_replacement(const opened_source *source, const destination_state *dest,
                        const cp_options *options)
{
    const char *source_name = source->name;
    const struct stat *source_status = &source->status;
    if (!replacement_is_safe(source_name, source_status, &dest->where, &dest->status, options)) {
        report_error(0, 0, "%s and %s are the same file", quote_file_name_n(0, source_name),
                     quote_file_name_n(1, dest->where.name));
        return true;
    }
    bool is_directory = S_ISDIR(dest->status.st_mode);
    if (is_directory && options->backup_type == no_backups) {
        report_error(0, 0, "cannot overwrite directory %s with non-directory %s",
                     quote_file_name_n(0, dest->where.name), quote_file_name_n(1, source_name));
        return true;
    }
    if (is_directory || options->backup_type == numbered_backups)
        return false;
    if (file_identity_known(options->created_files, dest->where.relative, &dest->status)) {
        report_error(0, 0, "will not overwrite just-created %s with %s",
                     quote_file_name_n(0, dest->where.name), quote_file_name_n(1, source_name));
        return true;
    }
    if (options->backup_type != no_backups &&
        backup_would_clobber_source(final_component(source_name), source_status, &dest->where,
                                    options->backup_suffix)) {
        report_error(0, 0, "backing up %s might destroy source;  %s not copied",
                     quote_file_name_n(0, dest->where.name), quote_file_name_n(1, source_name));
        return true;
    }
    return false;
}

// Says that the backup name `taken` (against where->dir_fd), cut to fit
// the directory, already names a file, which is kept, as is the old one.
void report_taken_backup(const destination *where, const char *taken)
{
    char *printed = name_beside(where, taken);
    report_error(0, EEXIST, "cannot backup %s to %s", quote_file_name_n(0, where->name),
                 quote_file_name_n(1, printed));
    free(printed);
}

// Moves the existing destination to its backup name. False after a
// diagnostic.
bool back_up_destination(destination_state *dest, const cp_options *options)
{
    if (S_ISDIR(dest->status.st_mode)) {
        // Creating the regular file fails and says why; the directory is
        // never opened, so nothing put in its place meanwhile is written.
        dest->kept_directory = true;
        return true;
    }
    char *taken = nullptr;
    dest->backup = rename_to_backup(dest->where.dir_fd, dest->where.relative, options->backup_type,
                                    options->backup_suffix, &taken);
    if (dest->backup) {
        dest->printed_backup = name_beside(&dest->where, dest->backup);
    } else if (taken) {
        report_taken_backup(&dest->where, taken);
        free(taken);
        return false;
    } else if (errno != ENOENT) {
        report_error(0, errno, "cannot backup %s", quote_file_name(dest->where.name));
        return false;
    }
    dest->is_new = true;
    return true;
}

// Removes the existing destination. False after a diagnostic.
bool remove_destination(destination_state *dest, const cp_options *options)
{
    if (unlinkat(dest->where.dir_fd, dest->where.relative, 0) != 0 && errno != ENOENT) {
        report_error(0, errno, "cannot remove %s", quote_file_name(dest->where.name));
        return false;
    }
    dest->is_new = true;
    if (options->report_actions)
        printf("removed %s\n", quote_file_name(dest->where.name));
    return true;
}

// Examines the destination and, when it exists, refuses or moves it out of
// the way, holding a descriptor and the transfer buffer for the new file in
// reserve first. False after a diagnostic.
bool prepare_destination(opened_source *source, destination_state *dest, const cp_options *options)
{
    if (examine_destination(&dest->where, &dest->status) != 0) {
        if (errno == ENOENT) {
            dest->is_new = true;
            source->buffer = reserve_transfer_buffer(&source->status, /*dest_fs_status=*/nullptr);
            return true;
        }
        report_error(0, errno, cannot_stat_message, quote_file_name(dest->where.name));
        return false;
    }
    if (refuse_replacement(source, dest, options) || !reserve_descriptor(source, &dest->where))
        return false;
    // The file replaced is on the file system the new one is made on.
    source->buffer = reserve_transfer_buffer(&source->status, &dest->status);
    if (options->backup_type != no_backups)
        return back_up_destination(dest, options);
    return remove_destination(dest, options);
}

void report_copy(const opened_source *source, const destination_state *dest)
{
    printf("%s -> %s", quote_file_name_n(0, source->name), quote_file_name_n(1, dest->where.name));
    if (dest->backup)
        printf(" (backup: %s)", quote_file_name(dest->printed_backup));
    putchar('\n');
}

// The identity comes from the new file's descriptor: the name may already
// hold something else.
void remember_destination(const destination_state *dest, const struct stat *made,
                          const cp_options *options)
{
    if (options->created_files)
        remember_file_identity(options->created_files, dest->where.relative, made);
}

} // namespace

void put_backup_back(const destination *dest, const char *backup, const char *printed_backup,
                     bool over_made_file, const cp_options *options)
{
    unsigned int flags = over_made_file ? 0 : RENAME_NOREPLACE;
    if (renameat_with_flags(dest->dir_fd, backup, dest->dir_fd, dest->relative, flags) != 0) {
        report_error(0, errno, "cannot un-backup %s", quote_file_name(dest->name));
        return;
    }
    if (options->report_actions)
        printf("%s -> %s (unbackup)\n", quote_file_name_n(0, printed_backup),
               quote_file_name_n(1, dest->name));
}

int stat_following_links(int dir_fd, const char *name, struct stat *status)
{
    if (fstatat(dir_fd, name, status, 0) != 0)
        return -1;
    if (!S_ISCHR(status->st_mode) || stdin_device == stdin_device_absent)
        return 0;
    if (stdin_device == stdin_device_unknown)
        learn_stdin_device();
    if (stdin_device == stdin_device_known && major(status->st_rdev) == major(stdin_device_number))
        return fstat((int)minor(status->st_rdev), status);
    return 0;
}

bool replacement_is_safe(const char *source_name, const struct stat *source_status,
                         const destination *dest, const struct stat *dest_status,
                         const cp_options *options)
{
    if (!same_inode(source_status, dest_status))
        return true;
    struct stat dest_link, source_link;
    if (fstatat(dest->dir_fd, dest->relative, &dest_link, AT_SYMLINK_NOFOLLOW) != 0 ||
        lstat(source_name, &source_link) != 0)
        return true;
    bool same_link = same_inode(&source_link, &dest_link);
    bool source_is_link = S_ISLNK(source_link.st_mode);
    bool dest_is_link = S_ISLNK(dest_link.st_mode);
    if (options->backup_type != no_backups) {
        if (same_link)
            return !same_directory_entry(AT_FDCWD, source_name, dest->dir_fd, dest->relative);
        return !(source_is_link && !dest_is_link);
    }
    if (dest_is_link)
        return true;
    if (same_link && dest_link.st_nlink >= 2 &&
        !same_directory_entry(AT_FDCWD, source_name, dest->dir_fd, dest->relative))
        return true;
    if (!source_is_link && !dest_is_link)
        return !same_link;
    return false;
}

bool backup_would_clobber_source(const char *source_base, const struct stat *source_status,
                                 const destination *dest, const char *simple_suffix)
{
    const char *dest_relative = dest->relative;
    const char *dest_base = final_component(dest_relative);
    size_t dest_length = strlen(dest_base);
    size_t suffix_length = strlen(simple_suffix);
    if (strlen(source_base) != dest_length + suffix_length ||
        memcmp(source_base, dest_base, dest_length) != 0 ||
        strcmp(source_base + dest_length, simple_suffix) != 0)
        return false;
    size_t relative_length = strlen(dest_relative);
    char *backup = static_cast<char *>(alloc_or_die(relative_length + suffix_length + 1));
    memcpy(backup, dest_relative, relative_length);
    memcpy(backup + relative_length, simple_suffix, suffix_length + 1);
    struct stat backup_status;
    bool clobbers = fstatat(dest->dir_fd, backup, &backup_status, 0) == 0 &&
                    same_inode(&backup_status, source_status);
    free(backup);
    return clobbers;
}

bool copy_one_source(const char *source_name, const destination *where, const cp_options *options,
                     made_copy *made)
{
    opened_source source = {.name = source_name, .status = {}};
    if (stat_following_links(AT_FDCWD, source_name, &source.status) != 0) {
        report_error(0, errno, cannot_stat_message, quote_file_name(source_name));
        return false;
    }
    if (S_ISDIR(source.status.st_mode)) {
        report_error(0, 0, "omitting directory %s", quote_file_name(source_name));
        return false;
    }
    destination_state dest = {};
    dest.where = *where;
    if (!open_examined_source(&source, options))
        return false;
    staging_place made_place;
    if (!make_staging_place(&dest.where, &made_place) ||
        !prepare_destination(&source, &dest, options)) {
        close_unused_source(&source);
        return false;
    }
    if (options->report_actions)
        report_copy(&source, &dest);
    copy_production production = produce_copy(&source, &dest, options);
    free(source.buffer.data);
    if (production.ok) {
        remember_destination(&dest, &production.dest_status, options);
        if (made) {
            *made = {.status = production.dest_status,
                     .times_settled = options->keep_source_times && S_ISREG(source.status.st_mode),
                     .backup = dest.backup,
                     .printed_backup = dest.printed_backup};
            return true;
        }
    } else if (dest.backup) {
        // A partial file this call made is replaced; a file someone else
        // put under the name between the backup and the creation is kept.
        put_backup_back(&dest.where, dest.backup, dest.printed_backup, production.created, options);
    }
    free(dest.backup);
    free(dest.printed_backup);
    return production.ok;
}
