/*
 * Makes directories on two paths that share one callback, create_missing_ancestor. Directory
 * operands go through make_directory_path, which also gets the attributes wanted for the operand
 * itself. Leading directories go through create_ancestors, bracketed by savewd calls so that
 * relative names still resolve afterwards. The callbacks get their options as an untyped pointer,
 * which both paths point at a cp_options record.
 */
#include "install/directory_forms.h"

#include "core/alloc.h"
#include "core/diagnostics.h"
#include "fs/file_names.h"
#include "install/install_run.h"
#include "make-directory/create_ancestors.h"
#include "make-directory/make_directory_path.h"
#include "make-directory/make_one_directory.h"
#include "text/quote.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>

namespace
{

const char creating_directory_format[] = "creating directory %s";
const char cannot_create_directory_format[] = "cannot create directory %s";

// Ancestors are made usable by everyone and writable by their owner only;
// -m, -o and -g are for the last component alone.
const mode_t ancestor_mode = 0755;

bool reports_actions(const void *options)
{
    return static_cast<const cp_options *>(options)->report_actions;
}

// An empty name counts as relative, since its first character is the terminator.
bool is_relative(const char *name)
{
    return name[0] != '/';
}

} // namespace

void announce_line(FILE *stream, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    fputs(display_name, stream);
    fputs(": ", stream);
    vfprintf(stream, format, arguments);
    putc('\n', stream);
    va_end(arguments);
}

void announce_directory(const char *dir, void *options)
{
    if (reports_actions(options))
        announce_line(stdout, creating_directory_format, quote_file_name(dir));
}

int create_missing_ancestor(const char *full_name, const char *component, void *options)
{
    // Only `component` is handed to the system; `full_name` serves the message alone. On failure
    // nothing is printed, so errno reaches the caller as the making left it.
    int result = make_one_directory(component, ancestor_mode);
    if (result == 0 && reports_actions(options))
        announce_line(stdout, creating_directory_format, quote_file_name(full_name));
    return result;
}

int install_directory_operand(char *directory, savewd *wd, void *run)
{
    install_run *the_run = static_cast<install_run *>(run);
    const install_settings &settings = the_run->settings;
    const directory_attributes wanted = {
        .mode = settings.made_dir_mode,
        .mode_bits = settings.made_dir_mode_bits,
        .owner = settings.wanted_uid,
        .group = settings.wanted_gid,
    };
    bool made = make_directory_path(directory, wd, create_missing_ancestor, &the_run->copy,
                                    announce_directory, &wanted);
    return made ? 0 : 1;
}

bool make_leading_directories(const char *source, const char *dest, const cp_options &options,
                              bool always_save)
{
    // With source "a" and dest "/x/y/f" the directory is still saved: after a walk that ended
    // elsewhere, "a" would name another file.
    bool save = always_save || is_relative(source) || is_relative(dest);
    savewd wd;
    savewd_begin(&wd);
    if (!save)
        savewd_finish(&wd);

    // The walk cuts its copy after a component that failed, which is the
    // name the message shows.
    char *walked = strdup_or_die(dest);
    // The cast only fits the callback's signature; create_missing_ancestor just reads
    // report_actions through it.
    void *data = const_cast<cp_options *>(&options);
    ancestors_walk walk = start_ancestors_walk();
    bool failed = create_ancestors(walked, &wd, create_missing_ancestor, data, &walk) == -1;
    if (failed && walk.refusal.kind != not_refused)
        report_walk_refusal(&walk.refusal);
    else if (failed)
        report_error(0, errno, cannot_create_directory_format, quote_file_name(walked));
    free(walked);

    if (!save)
        return !failed;
    int restored = savewd_restore(&wd, failed ? 1 : 0);
    // Kept before savewd_finish, which may change errno.
    int restore_error = errno;
    savewd_finish(&wd);
    // A positive result is a forked child's failing exit status, so no message is added here.
    if (restored > 0)
        return false;
    // When the walk failed too, its diagnostic is already out and a second one is not printed.
    if (restored < 0 && !failed) {
        report_error(0, restore_error, cannot_create_directory_format, quote_file_name(dest));
        return false;
    }
    return !failed;
}
