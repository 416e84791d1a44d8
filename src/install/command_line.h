// install's command line: reading the options, checking and resolving the
// settings, deciding the command form, and handing the operands on.
#pragma once

#include "copy/copy_engine.h"
#include "install/target_directory.h"

// The four forms of the help text: SOURCE DEST (with or without -T) is the
// one-file form; SOURCE... DIRECTORY and -t DIRECTORY SOURCE... install into
// a directory; -d DIRECTORY... makes directories.
enum command_form {
    one_file_form,
    into_directory_form,
    directories_form,
};

// What the command line asks for once it has been resolved.
struct resolved_command {
    command_form form;
    // The operands still to handle, in command-line order: the sources
    // (without a last operand that is the target directory), SOURCE and
    // DEST in the one-file form, the directories with -d.
    int operand_count;
    char **operands;
    // into_directory_form only: the -t argument or the last operand.
    target_directory target;
    // -D: make the missing leading directories of the destination.
    bool make_leading_dirs;
};

// Reads argv's options into `settings` and `options` (a record already
// filled by init_copy_options), then checks and resolves them: the backup
// type and suffix, the operand count, the target directory (opened here
// and kept open), the mode, the owner and the group. --help and --version
// print and exit 0 when they are met. Every refusal prints its diagnostic
// (and the help hint for usage problems) and exits 1; warnings are printed
// and the run goes on. On return *command holds the resolved form.
void resolve_command_line(int argc, char **argv, cp_options *options, resolved_command *command);

// Hands every operand of `command` to its installing step in order and
// returns the exit status: 0 when all succeeded, else 1. A failing operand
// does not stop the others. May give `options` its created_files table.
int run_resolved_command(resolved_command *command, cp_options *options);
