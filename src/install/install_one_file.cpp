#include "install/install_one_file.h"

#include "chdir-long/change_owner_at.h"
#include "chdir-long/chdir_long.h"
#include "core/diagnostics.h"
#include "fs/file_names.h"
#include "fs/owner_and_mode.h"
#include "install/compare_mode.h"
#include "install/directory_forms.h"
#include "install/settings.h"
#include "install/strip_program.h"
#include "text/quote.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const char cannot_stat_format[] = "cannot stat %s";
const char cannot_set_times_format[] = "cannot set timestamps for %s";
const char cannot_change_ownership_format[] = "cannot change ownership of %s";
const char cannot_change_permissions_format[] = "cannot change permissions of %s";
const char cannot_unlink_format[] = "cannot unlink %s";
const char cannot_open_format[] = "cannot open %s";

// The set-user-id, set-group-id and sticky bits: a mode with any of them
// is never compared, because the comparison cannot see them reliably.
const mode_t special_mode_bits = S_ISUID | S_ISGID | S_ISVTX;

// One destination, addressed for system calls and named for messages.
struct destination {
    const char *name;
    int dir_fd;
    const char *relative;
};

bool compare_leaves_alone(const char *source, const destination &dest)
{
    if (!settings.compare_before_copy || (settings.installed_mode & special_mode_bits) != 0)
        return false;
    return !copy_required(source, dest.dir_fd, dest.relative);
}

// Strips the fresh copy; a copy that could not be stripped is removed.
bool strip_or_remove(const destination &dest)
{
    if (run_strip_program(dest.name))
        return true;
    if (unlinkat(dest.dir_fd, dest.relative, 0) != 0)
        report_error(1, errno, cannot_unlink_format, quote_file_name(dest.name));
    return false;
}

bool set_source_times(const struct stat &source_status, const destination &dest)
{
    const timespec times[2] = {source_status.st_atim, source_status.st_mtim};
    if (utimensat(dest.dir_fd, dest.relative, times, 0) == 0)
        return true;
    report_error(0, errno, cannot_set_times_format, quote_file_name(dest.name));
    return false;
}

// The owner first: changing it may clear set-id bits the mode then sets.
bool set_owner_and_mode(const destination &dest)
{
    if (settings.wanted_uid != unchanged_owner || settings.wanted_gid != unchanged_group) {
        if (change_owner_at(dest.dir_fd, dest.relative, settings.wanted_uid, settings.wanted_gid,
                            AT_SYMLINK_NOFOLLOW) != 0) {
            report_error(0, errno, cannot_change_ownership_format, quote_file_name(dest.name));
            return false;
        }
    }
    if (fchmodat_compat(dest.dir_fd, dest.relative, settings.installed_mode, 0) != 0) {
        report_error(0, errno, cannot_change_permissions_format, quote_file_name(dest.name));
        return false;
    }
    return true;
}

// Makes the missing -t directory with the first source and opens it.
bool make_target_directory(const char *source, const char *dest_name, target_directory *target,
                           const cp_options *options)
{
    if (!make_leading_directories(source, dest_name, options, true))
        return false;
    int handle = open_target_directory(target->name);
    if (handle == -1) {
        report_error(0, errno, cannot_open_format, quote_file_name(dest_name));
        return false;
    }
    target->handle = handle;
    return true;
}

} // namespace

bool install_one_file(const char *source, const char *dest_name, int dest_dir_fd,
                      const char *dest_relative, const cp_options *options)
{
    const destination dest = {dest_name, dest_dir_fd, dest_relative};
    struct stat source_status;
    if (options->keep_source_times && stat(source, &source_status) != 0) {
        report_error(0, errno, cannot_stat_format, quote_file_name(source));
        return false;
    }

    bool times_needed;
    if (compare_leaves_alone(source, dest)) {
        times_needed = options->keep_source_times;
    } else {
        if (!copy_to_destination(source, dest_name, dest_dir_fd, dest_relative, options))
            return false;
        if (settings.strip_after_copy && !strip_or_remove(dest))
            return false;
        // The engine gives a regular copy the source's times itself; a
        // strip rewrites the file after that.
        times_needed = options->keep_source_times &&
                       (settings.strip_after_copy || !S_ISREG(source_status.st_mode));
    }

    if (times_needed && !set_source_times(source_status, dest))
        return false;
    return set_owner_and_mode(dest);
}

bool install_into_directory(const char *source, target_directory *target, const cp_options *options,
                            bool first_with_leading_dirs)
{
    char *relative;
    char *dest_name = join_names(target->name, final_component(source), &relative);
    bool installed;
    if (target->handle == target_directory_missing &&
        (!first_with_leading_dirs || !make_target_directory(source, dest_name, target, options)))
        installed = false;
    else
        installed = install_one_file(source, dest_name, target->handle, relative, options);
    free(dest_name);
    return installed;
}

bool install_to_name(const char *source, const char *dest, const cp_options *options)
{
    const char *last = final_component(dest);
    if (strlen(dest) < PATH_MAX || last == dest || ends_with_slash(dest))
        return install_one_file(source, dest, AT_FDCWD, dest, options);
    char *directory = parent_name(dest);
    int dir_fd = open_directory_long(directory);
    free(directory);
    // A directory that cannot be reached at all is reported as the whole
    // name's failure, as for any other name.
    if (dir_fd < 0)
        return install_one_file(source, dest, AT_FDCWD, dest, options);
    bool installed = install_one_file(source, dest, dir_fd, last, options);
    close(dir_fd);
    return installed;
}
