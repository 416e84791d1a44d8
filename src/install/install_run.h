// The state of one install run, in one record made by main and passed to
// every step that needs it: the settings, the copy engine's record and the
// command form. There is no other run state beside it.
//
// Phases: main fills `copy` with start_copy_engine; resolve_command_line
// (command_line.h) then writes everything from the options; from the
// dispatch on (run_operands.h) the record is read-only, except for the two
// fields that say otherwise.
#pragma once

#include "copy/copy_engine.h"
#include "install/settings.h"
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
    // into_directory_form only: the -t argument or the last operand. A
    // missing -t directory gets its handle with the first source (-D).
    target_directory target;
    // -D: make the missing leading directories of the destination.
    bool make_leading_dirs;
};

struct install_run {
    install_settings settings;
    // The copy engine's record; the dispatch gives it its created_files
    // table in the directory forms.
    cp_options copy;
    resolved_command command;
};
