// The run loop of install: every operand of the resolved command handed to
// its installing step, in command-line order.
#pragma once

#include "install/install_run.h"

// Dispatches on run->command.form: makes each directory of the -d form,
// installs SOURCE as DEST in the one-file form (its leading directories
// first under -D), or installs each source into the target directory,
// giving run->copy its created_files table first. A failing operand does
// not stop the others. Returns the exit status: 0 when all succeeded, else
// 1 (or the largest status of the -d form's operands).
int run_operands(install_run *run);
