// install's command line: reading the options, then checking and resolving
// the settings in their fixed order and deciding the command form.
#pragma once

#include "install/install_run.h"

// Reads argv's options into `run` (whose copy record start_copy_engine has
// filled), then checks and resolves them: the backup type and suffix, the
// operand count, the target directory (opened here and kept open), the mode,
// the owner and the group. --help and --version print and exit 0 when they
// are met. Every refusal prints its diagnostic (and the help hint for usage
// problems) and exits 1; warnings are printed and the run goes on. On return
// run->command holds the resolved form.
void resolve_command_line(int argc, char **argv, install_run *run);
