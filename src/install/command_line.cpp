/*
 * Turns install's arguments into a filled-in install_run. A first pass records each option, partly
 * in the run and partly in a temporary command_line_values; a fixed series of steps then checks
 * the combinations and derives the final settings. Those steps lean on one another: the operand
 * count is checked before the target is chosen, and the mode is resolved before the check that
 * reads it. Conflicts that make the command meaningless end the run, while options that merely
 * have no effect draw a warning.
 */
#include "install/command_line.h"

#include "core/alloc.h"
#include "core/diagnostics.h"
#include "install/directory_forms.h"
#include "install/help.h"
#include "install/mode_text.h"
#include "install/option_table.h"
#include "install/owner_lookup.h"
#include "install/target_directory.h"
#include "options/argument_matching.h"
#include "text/quote.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace
{

// The values that matter only until the command line is resolved.
struct command_line_values {
    const char *target_dir_arg;
    bool dest_is_file;
    bool make_leading_dirs;
    const char *mode_arg;
    const char *suffix_arg;
    const char *backup_control_arg;
    bool backups_requested;
    // Also records who owns settings->strip_command: once true, the string is a heap copy made
    // here and may be freed.
    bool strip_command_given;
};

// Lets the last strip program given win. The value present before the first such option was not
// allocated here, so it is replaced without being freed; a second option frees the copy made for
// the first.
void take_strip_command(command_line_values *values, install_settings *settings,
                        const char *program)
{
    if (values->strip_command_given)
        free(const_cast<char *>(settings->strip_command));
    settings->strip_command = strdup_or_die(program);
    values->strip_command_given = true;
}

// Acts on one option the parser returned.
void take_option(int option, const char *argument, command_line_values *values, install_run *run)
{
    install_settings *settings = &run->settings;
    cp_options *options = &run->copy;
    switch (option) {
    case 'b':
        values->backups_requested = true;
        // Without a word of its own, the option leaves an earlier word in force instead of
        // clearing it.
        if (argument)
            values->backup_control_arg = argument;
        break;
    case 'c':
        // Accepted and without effect.
        break;
    case 'C':
        settings->compare_before_copy = true;
        break;
    case 'd':
        settings->directories_only = true;
        break;
    case 'D':
        values->make_leading_dirs = true;
        break;
    case 'g':
        settings->group_arg = argument;
        break;
    case 'm':
        values->mode_arg = argument;
        break;
    case 'o':
        settings->owner_arg = argument;
        break;
    case 'p':
        options->keep_source_times = true;
        break;
    case 's':
        settings->strip_after_copy = true;
        // The strip child is waited for; an inherited "ignore" would let
        // the kernel reap it first.
        signal(SIGCHLD, SIG_DFL);
        break;
    case 'S':
        // Giving a suffix is enough to ask for backups, even without -b.
        values->backups_requested = true;
        values->suffix_arg = argument;
        break;
    case 't':
        // A repeated target directory is refused, unlike a repeated mode, owner or suffix, where
        // the last one wins.
        if (values->target_dir_arg)
            report_fatal(0, "multiple target directories specified");
        values->target_dir_arg = argument;
        break;
    case 'T':
        values->dest_is_file = true;
        break;
    case 'v':
        options->report_actions = true;
        break;
    case 'Z':
        // Only a context given as an argument is warned about; the bare option passes silently.
        if (argument)
            report_error(0, 0,
                         "warning: ignoring --context; it requires an SELinux-enabled kernel");
        break;
    case install_table::debug_option:
        options->report_actions = true;
        options->report_copy_method = true;
        break;
    case install_table::preserve_context_option:
        report_error(0, 0,
                     "WARNING: ignoring --preserve-context; this kernel is not SELinux-enabled");
        break;
    case install_table::strip_program_option:
        take_strip_command(values, settings, argument);
        break;
    case install_table::help_option:
        // No break follows, so this relies on the call not returning: control would otherwise run
        // on into the version case.
        show_usage_and_exit(0);
    case install_table::version_option:
        print_install_version();
        exit(0);
    default:
        show_usage_and_exit(1);
    }
}

void read_options(int argc, char **argv, command_line_values *values, install_run *run)
{
    int option;
    while ((option = drovik::getopt_long(argc, argv, install_table::short_options,
                                         install_table::long_options, nullptr)) != -1)
        take_option(option, drovik::optarg, values, run);
}

// Runs before the operand count is checked, so -d with -t and no operands is reported as a
// conflict and not as a missing operand. It also lets decide_target test for a target directory
// first, knowing that -d is not set with it.
void check_directory_form(const command_line_values &values, const install_settings &settings)
{
    if (!settings.directories_only)
        return;
    if (settings.strip_after_copy)
        report_fatal(0, "the strip option may not be used when installing a directory");
    if (values.target_dir_arg)
        report_fatal(0, "target directory not allowed when installing a directory");
}

// The context a bad --backup word is reported in.
const char backup_context[] = "backup type";

// The control word may still be null here, when backups were requested by -S or by a bare -b. The
// suffix is selected even when no backups are wanted.
void resolve_backups(const command_line_values &values, cp_options *options)
{
    options->backup_type = values.backups_requested
                               ? backup_type_from_words(backup_context, values.backup_control_arg)
                               : no_backups;
    options->backup_suffix = select_backup_suffix(values.suffix_arg);
}

void check_operand_count(const command_line_values &values, const install_run &run)
{
    // One operand is enough when it is a directory to make or when -t already names the
    // destination; otherwise a source and a destination are needed. So "install a" has 1 of 2 and
    // the message quotes "a".
    int least = run.settings.directories_only || values.target_dir_arg ? 1 : 2;
    if (run.command.operand_count >= least)
        return;
    if (run.command.operand_count == 0)
        report_error(0, 0, "missing file operand");
    else
        report_error(0, 0, "missing destination file operand after %s",
                     quote_file_name(run.command.operands[0]));
    show_usage_and_exit(1);
}

// Decides the command form and opens the target directory of the
// directory forms.
void decide_target(const command_line_values &values, install_run *run)
{
    const install_settings &settings = run->settings;
    resolved_command *command = &run->command;
    command->target = {nullptr, target_directory_missing};
    if (values.dest_is_file) {
        if (values.target_dir_arg)
            report_fatal(0,
                         "cannot combine --target-directory (-t) and --no-target-directory (-T)");
        if (command->operand_count > 2) {
            report_error(0, 0, "extra operand %s", quote_file_name(command->operands[2]));
            show_usage_and_exit(1);
        }
        command->form = settings.directories_only ? directories_form : one_file_form;
    } else if (values.target_dir_arg) {
        walk_refusal refusal;
        int handle = open_target_directory(values.target_dir_arg, &refusal);
        if (refusal.kind != not_refused)
            report_fatal_walk_refusal(&refusal);
        // With -D a target directory that does not exist yet is accepted, and is recorded below
        // with the handle -1. Any other failure to open it is fatal.
        if (handle == -1 && !(values.make_leading_dirs && errno == ENOENT))
            report_fatal(errno, "failed to access %s", quote_file_name(values.target_dir_arg));
        command->form = into_directory_form;
        command->target = {values.target_dir_arg, handle};
    } else if (settings.directories_only) {
        command->form = directories_form;
    } else {
        // check_operand_count has ensured at least two operands on this path, so the index is
        // valid and taking the last one off still leaves a source.
        const char *last = command->operands[command->operand_count - 1];
        walk_refusal refusal;
        int handle = open_target_directory(last, &refusal);
        // Refused on the way, the name leads nowhere install may go, in
        // either form.
        if (refusal.kind != not_refused)
            report_fatal_walk_refusal(&refusal);
        if (handle != -1) {
            command->form = into_directory_form;
            command->target = {last, handle};
            // The directory is no longer an operand: "a b dir" goes from three operands to two,
            // both sources.
            --command->operand_count;
        } else if (command->operand_count > 2) {
            // Several sources need a directory to go into. With exactly two operands, a last one
            // that did not open as a directory is taken as the destination file's name.
            report_fatal(errno, "target %s", quote_file_name(last));
        } else {
            command->form = one_file_form;
        }
    }
}

// Without -m the modes already in the settings stand. The text is compiled once and applied twice,
// for files and for directories, each time from mode 0 with an empty creation mask, so the
// process's umask plays no part. Only the directory pass records which bits the text changed.
void resolve_mode(const command_line_values &values, install_settings *settings)
{
    if (!values.mode_arg)
        return;
    mode_edit *edits = compile_mode_text(values.mode_arg);
    if (!edits)
        report_fatal(0, "invalid mode %s", quote_text(values.mode_arg));
    settings->installed_mode =
        apply_mode_edits(/*base=*/0, /*is_directory=*/false, /*creation_mask=*/0, edits,
                         /*changed_bits=*/nullptr);
    settings->made_dir_mode =
        apply_mode_edits(/*base=*/0, /*is_directory=*/true, /*creation_mask=*/0, edits,
                         &settings->made_dir_mode_bits);
    free(edits);
}

void check_strip_and_compare(const command_line_values &values, const install_settings &settings)
{
    if (values.strip_command_given && !settings.strip_after_copy)
        report_error(0, 0,
                     "WARNING: ignoring --strip-program option as -s option was not specified");
    if (!settings.compare_before_copy)
        return;
    if (settings.strip_after_copy) {
        report_error(0, 0, "options --compare (-C) and --strip are mutually exclusive");
        show_usage_and_exit(1);
    }
    // Tests the resolved mode for bits beyond the permissions: 04755 leaves 04000 and warns, 0755
    // leaves 0 and does not. The compare setting itself is not cleared here.
    if ((settings.installed_mode & ~(S_IFMT | 0777)) != 0)
        report_error(0, 0,
                     "the --compare (-C) option is ignored when you specify a mode with "
                     "non-permission bits");
}

// An owner or group that was not given leaves its wanted id as it was.
void resolve_owner_and_group(install_settings *settings)
{
    if (settings->owner_arg)
        settings->wanted_uid = resolve_owner_or_die(settings->owner_arg);
    if (settings->group_arg)
        settings->wanted_gid = resolve_group_or_die(settings->group_arg);
}

} // namespace

void resolve_command_line(int argc, char **argv, install_run *run)
{
    // Set before anything is parsed, so that it is in place when the backup word is examined.
    argument_failure_hook = usage_failure;
    command_line_values values = {};
    read_options(argc, argv, &values, run);

    // Clamped to argc so that the count cannot go negative: with argc 3 and optind 4, the first
    // operand is 3 and the count 0.
    int first_operand = argc < drovik::optind ? argc : drovik::optind;
    run->command.operand_count = argc - first_operand;
    // Points into argv without copying, so argv must outlive the run's use of its operands.
    run->command.operands = argv + first_operand;
    run->command.make_leading_dirs = values.make_leading_dirs;

    check_directory_form(values, run->settings);
    resolve_backups(values, &run->copy);
    check_operand_count(values, *run);
    decide_target(values, run);
    resolve_mode(values, &run->settings);
    check_strip_and_compare(values, run->settings);
    resolve_owner_and_group(&run->settings);
}
