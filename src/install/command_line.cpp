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

const char multiple_targets_message[] = "multiple target directories specified";
const char strip_with_directory_message[] =
    "the strip option may not be used when installing a directory";
const char target_with_directory_message[] =
    "target directory not allowed when installing a directory";
const char missing_operand_message[] = "missing file operand";
const char missing_destination_format[] = "missing destination file operand after %s";
const char target_and_no_target_message[] =
    "cannot combine --target-directory (-t) and --no-target-directory (-T)";
const char extra_operand_format[] = "extra operand %s";
const char failed_to_access_format[] = "failed to access %s";
const char target_format[] = "target %s";
const char invalid_mode_format[] = "invalid mode %s";
const char compare_and_strip_message[] =
    "options --compare (-C) and --strip are mutually exclusive";
const char context_warning[] = "warning: ignoring --context; it requires an SELinux-enabled kernel";
const char preserve_context_warning[] =
    "WARNING: ignoring --preserve-context; this kernel is not SELinux-enabled";
const char strip_program_warning[] =
    "WARNING: ignoring --strip-program option as -s option was not specified";
const char compare_ignored_warning[] =
    "the --compare (-C) option is ignored when you specify a mode with non-permission bits";

const char backup_context[] = "backup type";

// The values that matter only until the command line is resolved.
struct command_line_values {
    const char *target_dir_arg;
    bool dest_is_file;
    bool make_leading_dirs;
    const char *mode_arg;
    const char *suffix_arg;
    const char *backup_control_arg;
    bool backups_requested;
    bool strip_command_given;
};

[[noreturn]] void usage_error(const char *message)
{
    report_error(0, 0, "%s", message);
    show_usage_and_exit(1);
}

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
        if (argument)
            values->backup_control_arg = argument;
        break;
    case 'c':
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
        values->backups_requested = true;
        values->suffix_arg = argument;
        break;
    case 't':
        if (values->target_dir_arg)
            report_error(1, 0, "%s", multiple_targets_message);
        values->target_dir_arg = argument;
        break;
    case 'T':
        values->dest_is_file = true;
        break;
    case 'v':
        options->report_actions = true;
        break;
    case 'Z':
        if (argument)
            report_error(0, 0, "%s", context_warning);
        break;
    case install_table::debug_option:
        options->report_actions = true;
        options->report_copy_method = true;
        break;
    case install_table::preserve_context_option:
        report_error(0, 0, "%s", preserve_context_warning);
        break;
    case install_table::strip_program_option:
        take_strip_command(values, settings, argument);
        break;
    case install_table::help_option:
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

void check_directory_form(const command_line_values &values, const install_settings &settings)
{
    if (!settings.directories_only)
        return;
    if (settings.strip_after_copy)
        report_error(1, 0, "%s", strip_with_directory_message);
    if (values.target_dir_arg)
        report_error(1, 0, "%s", target_with_directory_message);
}

void resolve_backups(const command_line_values &values, cp_options *options)
{
    options->backup_type = values.backups_requested
                               ? backup_type_from_words(backup_context, values.backup_control_arg)
                               : no_backups;
    options->backup_suffix = select_backup_suffix(values.suffix_arg);
}

void check_operand_count(const command_line_values &values, const install_run &run)
{
    int least = run.settings.directories_only || values.target_dir_arg ? 1 : 2;
    if (run.command.operand_count >= least)
        return;
    if (run.command.operand_count == 0)
        usage_error(missing_operand_message);
    report_error(0, 0, missing_destination_format, quote_file_name(run.command.operands[0]));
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
            report_error(1, 0, "%s", target_and_no_target_message);
        if (command->operand_count > 2) {
            report_error(0, 0, extra_operand_format, quote_file_name(command->operands[2]));
            show_usage_and_exit(1);
        }
        command->form = settings.directories_only ? directories_form : one_file_form;
    } else if (values.target_dir_arg) {
        walk_refusal refusal;
        int handle = open_target_directory(values.target_dir_arg, &refusal);
        if (refusal.kind != not_refused)
            report_walk_refusal(1, &refusal);
        if (handle == -1 && !(values.make_leading_dirs && errno == ENOENT))
            report_error(1, errno, failed_to_access_format, quote_file_name(values.target_dir_arg));
        command->form = into_directory_form;
        command->target = {values.target_dir_arg, handle};
    } else if (settings.directories_only) {
        command->form = directories_form;
    } else {
        const char *last = command->operands[command->operand_count - 1];
        walk_refusal refusal;
        int handle = open_target_directory(last, &refusal);
        // Refused on the way, the name leads nowhere install may go, in
        // either form.
        if (refusal.kind != not_refused)
            report_walk_refusal(1, &refusal);
        if (handle != -1) {
            command->form = into_directory_form;
            command->target = {last, handle};
            --command->operand_count;
        } else if (command->operand_count > 2) {
            report_error(1, errno, target_format, quote_file_name(last));
        } else {
            command->form = one_file_form;
        }
    }
}

void resolve_mode(const command_line_values &values, install_settings *settings)
{
    if (!values.mode_arg)
        return;
    mode_edit *edits = compile_mode_text(values.mode_arg);
    if (!edits)
        report_error(1, 0, invalid_mode_format, quote_text(values.mode_arg));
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
        report_error(0, 0, "%s", strip_program_warning);
    if (!settings.compare_before_copy)
        return;
    if (settings.strip_after_copy)
        usage_error(compare_and_strip_message);
    if ((settings.installed_mode & ~(S_IFMT | 0777)) != 0)
        report_error(0, 0, "%s", compare_ignored_warning);
}

void resolve_owner_and_group(install_settings *settings)
{
    if (settings->owner_arg)
        settings->wanted_uid = resolve_owner(settings->owner_arg);
    if (settings->group_arg)
        settings->wanted_gid = resolve_group(settings->group_arg);
}

} // namespace

void resolve_command_line(int argc, char **argv, install_run *run)
{
    argument_failure_hook = usage_failure;
    command_line_values values = {};
    read_options(argc, argv, &values, run);

    int first_operand = argc < drovik::optind ? argc : drovik::optind;
    run->command.operand_count = argc - first_operand;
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
