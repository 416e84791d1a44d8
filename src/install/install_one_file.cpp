#include "install/install_one_file.h"

#include "chdir-long/trusted_walk.h"
#include "core/diagnostics.h"
#include "fs/file_names.h"
#include "fs/opening.h"
#include "hash-table/file_identity.h"
#include "install/caller_signals.h"
#include "install/changeable_directories.h"
#include "install/compare_mode.h"
#include "install/directory_forms.h"
#include "install/installed_file.h"
#include "install/private_directory.h"
#include "install/strip_program.h"
#include "text/quote.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Messages given in more than one place: an attribute step that fails, or
// the first one that cannot even find the file; a copy that could not be
// stripped and not removed either; a file that cannot go under its name.
const char cannot_set_times_format[] = "cannot set timestamps for %s";
const char cannot_change_ownership_format[] = "cannot change ownership of %s";
const char cannot_change_permissions_format[] = "cannot change permissions of %s";
const char cannot_unlink_format[] = "cannot unlink %s";
const char cannot_create_format[] = "cannot create regular file %s";

bool compare_leaves_alone(const char *source, const destination &dest,
                          const install_settings &settings, struct stat *examined)
{
    if (!settings.compare_before_copy || (settings.installed_mode & special_mode_bits) != 0)
        return false;
    return !copy_required(source, dest.dir_fd, dest.relative, settings, examined);
}

// Strips the fresh copy; a copy that could not be stripped is removed, and
// the old file's backup goes back under the name, as after a failed copy.
bool strip_or_remove(const destination &dest, const made_copy &made, const install_run &run)
{
    if (run_strip_program(run.settings.strip_command, dest.name, run.settings.child_umask))
        return true;
    if (unlinkat(dest.dir_fd, dest.relative, 0) != 0)
        report_fatal(errno, cannot_unlink_format, quote_file_name(dest.name));
    restore_made_backup(&dest, &made, &run.copy);
    return false;
}

// Opens a handle on the expected file under `at` (whose name is the
// destination's, for messages); `first_step_format` reports an open that
// fails. False after a diagnostic, with *replaced telling whether the name
// held another file.
bool open_or_report(const destination &at, const expected_file &expected,
                    const char *first_step_format, installed_handle *handle, bool *replaced)
{
    if (open_installed_file(at.dir_fd, at.relative, expected, handle))
        return true;
    *replaced = errno == ELOOP || errno == EEXIST;
    if (*replaced)
        report_error(0, 0, "not changing %s, as it was replaced by another file",
                     quote_file_name(at.name));
    else
        report_error(0, errno, first_step_format, quote_file_name(at.name));
    return false;
}

bool owner_change_wanted(const install_settings &settings)
{
    return settings.wanted_uid != unchanged_owner || settings.wanted_gid != unchanged_group;
}

// The message of the first attribute step that will run.
const char *first_step_format(const struct stat *times_from, const install_settings &settings)
{
    if (times_from)
        return cannot_set_times_format;
    return owner_change_wanted(settings) ? cannot_change_ownership_format
                                         : cannot_change_permissions_format;
}

bool set_source_times(const struct stat &source_status, const installed_handle &handle,
                      const destination &dest)
{
    const timespec times[2] = {source_status.st_atim, source_status.st_mtim};
    if (set_installed_times(handle, times) == 0)
        return true;
    report_error(0, errno, cannot_set_times_format, quote_file_name(dest.name));
    return false;
}

// The owner first: changing it may clear set-id bits the mode then sets.
bool set_owner_and_mode(const installed_handle &handle, const destination &dest,
                        const install_settings &settings)
{
    if (owner_change_wanted(settings) &&
        set_installed_owner(handle, settings.wanted_uid, settings.wanted_gid) != 0) {
        report_error(0, errno, cannot_change_ownership_format, quote_file_name(dest.name));
        return false;
    }
    if (set_installed_mode(handle, settings.installed_mode) != 0) {
        report_error(0, errno, cannot_change_permissions_format, quote_file_name(dest.name));
        return false;
    }
    return true;
}

// What the attribute steps came to.
enum attribute_outcome {
    attributes_set,
    attributes_failed, // a step failed; the file keeps what was set before it
    file_replaced,     // the name held another file, which was left alone
};

// Times (from *times_from, when not null), then the owner and mode of
// `settings`, all through one handle on the expected file found under `at`,
// so that nothing another user puts under the name meanwhile is changed.
// *found receives the status of the file the handle holds. Every outcome
// but attributes_set comes after a diagnostic.
attribute_outcome set_attributes(const destination &at, const expected_file &expected,
                                 const struct stat *times_from, const install_settings &settings,
                                 struct stat *found)
{
    installed_handle handle;
    bool replaced = false;
    if (!open_or_report(at, expected, first_step_format(times_from, settings), &handle, &replaced))
        return replaced ? file_replaced : attributes_failed;
    *found = handle.status;
    bool done = (!times_from || set_source_times(*times_from, handle, at)) &&
                set_owner_and_mode(handle, at, settings);
    // Nothing was written through this handle, so a failing close loses
    // nothing and changes no result.
    close(handle.fd);
    return done ? attributes_set : attributes_failed;
}

// A strip program may have put a new file under the name: the run's
// record of the files it made holds the one the name holds now.
void remember_stripped(const destination &dest, const struct stat &stripped,
                       const cp_options &options)
{
    remember_file_identity(options.created_files, dest.relative, &stripped);
}

// Whether the strip program must work out of other users' reach: the
// destination's name passes through a directory they can change.
bool strip_needs_private_directory(const destination &dest, const install_settings &settings)
{
    return settings.strip_after_copy && !dest.dir_error &&
           name_passes_changeable_directory(dest.name);
}

// The private directory of one strip, made by the copy engine once the
// source is open (make_staging_directory), so that no outside input is
// waited for while the signals are held; `place` is where the copy is made
// in it and the name it is reported under, which the engine and every step
// here read.
struct staging_directory {
    private_directory dir;
    staging_place place;
    const destination *dest;
    bool made;
};

int make_staging_directory(void *context)
{
    staging_directory *staging = static_cast<staging_directory *>(context);
    if (!make_private_directory(staging->dest->dir_fd, &staging->dir)) {
        report_error(0, errno, cannot_create_format, quote_file_name(staging->dest->name));
        return -1;
    }
    staging->made = true;
    staging->place.at.dir_fd = staging->dir.fd;
    // The data comes from the source, which may keep install waiting.
    let_signals_through(&staging->dir, staging->place.at.relative);
    return staging->dir.fd;
}

// Gives the stripped copy `at` (in the private directory) its attributes
// there and moves it under the destination's name. True once it is there,
// *outcome telling whether every attribute was set; false after a
// diagnostic.
bool place_stripped_copy(const destination &dest, const destination &at, const made_copy &made,
                         const struct stat *times_from, const install_run &run,
                         attribute_outcome *outcome)
{
    const expected_file expected = {.origin = file_stripped, .status = made.status};
    struct stat stripped;
    *outcome = set_attributes(at, expected, times_from, run.settings, &stripped);
    if (*outcome == file_replaced)
        return false;
    // A file whose attributes could not all be set goes under the name
    // all the same, as a copy made there would have stayed.
    if (renameat(at.dir_fd, at.relative, dest.dir_fd, dest.relative) != 0) {
        report_error(0, errno, cannot_create_format, quote_file_name(dest.name));
        return false;
    }
    remember_stripped(dest, stripped, run.copy);
    return true;
}

// The copy made in a private directory, stripped there, given its
// attributes there and moved under the destination's name. False after a
// diagnostic (or with staging->made false when the directory was never
// made), or with *unlink_error set when a copy that could not be stripped
// could not be removed either (the caller ends the run once the directory
// is gone).
bool strip_in_private_directory(const char *source, const destination &dest,
                                staging_directory *staging, const struct stat *times_from,
                                const install_run &run, int *unlink_error)
{
    destination staged = dest;
    staged.staging = &staging->place;
    made_copy made;
    bool copied = copy_to_destination(source, &staged, &run.copy, &made);
    if (staging->made)
        hold_signals_again(&staging->dir);
    if (!copied)
        return false;
    const destination &at = staging->place.at;
    const strip_workplace workplace = {.dir_fd = at.dir_fd};
    bool strip_done = run_strip_program(run.settings.strip_command, at.relative,
                                        run.settings.child_umask, workplace);
    if (!strip_done && unlinkat(at.dir_fd, at.relative, 0) != 0)
        *unlink_error = errno;
    attribute_outcome outcome = attributes_failed;
    bool placed = strip_done && place_stripped_copy(dest, at, made, times_from, run, &outcome);
    // The copy never reached the name: the old file can go back there.
    if (!placed)
        restore_made_backup(&dest, &made, &run.copy);
    release_made_copy(&made);
    return placed && outcome == attributes_set;
}

// Removes the private directory; false after a diagnostic when it stays.
bool remove_or_report(const destination &dest, private_directory *dir)
{
    private_removal removal = remove_private_directory(dir);
    if (removal == private_removed)
        return true;
    int error = errno;
    char *name = name_beside(&dest, dir->name);
    if (removal == private_moved_away)
        report_error(0, 0, "cannot remove %s, as another process moved it", quote_file_name(name));
    else
        report_error(0, error, "cannot remove %s", quote_file_name(name));
    free(name);
    return false;
}

// -s where other users can change the destination's directory: the strip
// program gets a file in a private directory made for it, which is gone
// again when this returns. False after a diagnostic.
bool install_through_private_directory(const char *source, const destination &dest,
                                       const struct stat *times_from, const install_run &run)
{
    // Made once here: the file is made in the private directory under the
    // destination's own final component, and reported under its full name.
    staging_directory staging = {.dir = {}, .place = {}, .dest = &dest, .made = false};
    staging.place = {.at = {.name = dest.name, .dir_fd = -1, .relative = dest.relative},
                     .make = make_staging_directory,
                     .context = &staging};
    int unlink_error = 0;
    bool installed =
        strip_in_private_directory(source, dest, &staging, times_from, run, &unlink_error);
    if (staging.made && !remove_or_report(dest, &staging.dir))
        installed = false;
    if (unlink_error)
        report_fatal(unlink_error, cannot_unlink_format, quote_file_name(dest.name));
    return installed;
}

// A handle on the one-file form's destination directory, `directory` (a
// name of any length), opened once so that every later step takes the
// destination's final component against it and a directory that another
// user swaps on the way meanwhile changes nothing; another user's link is
// followed only as walk_trusted allows. The directory is named to hold the
// file, not made or adopted, so the sticky-directory rule is not asked. A
// path-only descriptor the caller closes, or -1 with errno; when the walk
// was refused, -1 after its diagnostic, with *refused set.
int open_destination_directory(const char *directory, bool *refused)
{
    const walk_spot here = working_directory_spot();
    walk_spot reached;
    walk_refusal refusal;
    int fd =
        walk_trusted(&here, directory, walk_links_only, &reached, &refusal) == 0 ? reached.fd : -1;
    *refused = refusal.kind != not_refused;
    if (*refused)
        report_walk_refusal(&refusal);
    return fd;
}

// Makes the missing -t directory with the first source and opens it.
bool make_target_directory(const char *source, const char *dest_name, target_directory *target,
                           const cp_options &options)
{
    if (!make_leading_directories(source, dest_name, options, /*always_save=*/true))
        return false;
    walk_refusal refusal;
    int handle = open_target_directory(target->name, &refusal);
    if (refusal.kind != not_refused) {
        report_walk_refusal(&refusal);
        return false;
    }
    if (handle == -1) {
        report_error(0, errno, "cannot open %s", quote_file_name(dest_name));
        return false;
    }
    target->handle = handle;
    return true;
}

// install_one_file without the hold on the broken-pipe signal.
bool install_operand(const char *source, const destination &dest, const install_run &run)
{
    const install_settings &settings = run.settings;
    const cp_options &options = run.copy;
    struct stat source_status;
    if (options.keep_source_times && stat(source, &source_status) != 0) {
        report_error(0, errno, "cannot stat %s", quote_file_name(source));
        return false;
    }
    const struct stat *source_times = options.keep_source_times ? &source_status : nullptr;
    struct stat found;
    expected_file expected = {.origin = file_compared, .status = {}};
    if (compare_leaves_alone(source, dest, settings, &expected.status))
        return set_attributes(dest, expected, source_times, settings, &found) == attributes_set;
    // The strip there rewrites the copy: the times are given after it.
    if (strip_needs_private_directory(dest, settings))
        return install_through_private_directory(source, dest, source_times, run);
    made_copy made;
    if (!copy_to_destination(source, &dest, &options, &made))
        return false;
    expected = {.origin = file_made, .status = made.status};
    bool stripped = !settings.strip_after_copy || strip_or_remove(dest, made, run);
    release_made_copy(&made);
    if (!stripped)
        return false;
    if (settings.strip_after_copy)
        expected.origin = file_stripped;
    // Given here where a strip rewrote the copy or the engine left them.
    bool times_needed = settings.strip_after_copy || !made.times_settled;
    attribute_outcome outcome =
        set_attributes(dest, expected, times_needed ? source_times : nullptr, settings, &found);
    if (settings.strip_after_copy && outcome != file_replaced)
        remember_stripped(dest, found, options);
    return outcome == attributes_set;
}

// Whether the operand writes to standard output, whose reader may leave.
bool reports_on_output(const cp_options &options)
{
    return options.report_actions || options.report_copy_method;
}

} // namespace

bool install_one_file(const char *source, const destination &dest, const install_run &run)
{
    // A line written after the old file was removed or moved aside must not
    // end the run before the operand is done: the backup would stay where
    // it is, or the name would hold nothing.
    if (!reports_on_output(run.copy))
        return install_operand(source, dest, run);
    sigset_t saved;
    hold_broken_pipe(&saved);
    bool installed = install_operand(source, dest, run);
    release_broken_pipe(saved);
    return installed;
}

bool install_into_directory(const char *source, install_run *run, bool first_with_leading_dirs)
{
    target_directory *target = &run->command.target;
    char *relative;
    char *dest_name = join_names(target->name, final_component(source), &relative);
    bool installed;
    if (target->handle == target_directory_missing &&
        (!first_with_leading_dirs || !make_target_directory(source, dest_name, target, run->copy)))
        installed = false;
    else
        installed =
            install_one_file(source, destination_at(dest_name, target->handle, relative), *run);
    free(dest_name);
    return installed;
}

bool install_to_name(const char *source, const char *dest, const install_run &run)
{
    // An empty name names no file, as the kernel has it: it is not ".".
    if (*dest == '\0') {
        const destination nowhere = {
            .name = dest, .dir_fd = -1, .relative = dest, .dir_error = ENOENT};
        return install_one_file(source, nowhere, run);
    }
    const char *last = final_component(dest);
    if (last == dest)
        return install_one_file(source, destination_at(dest, AT_FDCWD, dest), run);
    char *directory = parent_name(dest);
    bool refused;
    int dir_fd = open_destination_directory(directory, &refused);
    free(directory);
    if (refused)
        return false;
    destination where = destination_at(dest, dir_fd, last);
    if (dir_fd < 0)
        where.dir_error = errno;
    bool installed = install_one_file(source, where, run);
    if (dir_fd >= 0)
        close(dir_fd);
    return installed;
}
