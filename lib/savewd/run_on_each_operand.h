// The operand driver for work that changes directory: every relative operand
// starts in the initial working directory.
#pragma once

#include "savewd/savewd.h"

// An action on one operand: returns its exit status. It may change the
// working directory through the record; the driver brings it back.
typedef int operand_action(char *operand, savewd *wd, void *data);

// Runs `action` on operands[0..count-1] in order with one savewd record,
// restoring the initial directory before each relative operand. Operands a
// forked child handled are skipped by the parent, which takes the child's
// status at the restore. Once no relative operand is left after the next
// one, the record is finished and the rest run without restores. Returns
// the largest status; a failed restore counts as failure_status.
int run_on_each_operand(int count, char **operands, operand_action *action, void *data);
