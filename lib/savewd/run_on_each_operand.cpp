/*
 * Applies an action to the operands in order and returns the largest status, going back to the
 * starting directory only when a later relative operand needs it.
 */
#include "savewd/run_on_each_operand.h"

#include "core/diagnostics.h"

namespace
{

bool is_relative(const char *name)
{
    return name[0] != '/';
}

int larger(int a, int b)
{
    return a > b ? a : b;
}

// A restore that failed leaves the run failed even though its -1 is below
// every status.
int restore_status(int result)
{
    return result < 0 ? failure_status : result;
}

} // namespace

int run_on_each_operand(int count, char **operands, operand_action *action, void *data)
{
    savewd wd;
    savewd_begin(&wd);
    int last_relative = 0;
    for (int i = 0; i < count; i++)
        if (is_relative(operands[i]))
            last_relative = i;

    int status = 0;
    for (int i = 0; i < last_relative; i++) {
        if (!savewd_parent_waits(&wd))
            status = larger(status, action(operands[i], &wd, data));
        // An absolute name does not depend on the working directory, so for "a", "/b", "c" the
        // restore happens once, before "c".
        if (is_relative(operands[i + 1]))
            status = larger(status, restore_status(savewd_restore(&wd, status)));
    }
    savewd_finish(&wd);

    for (int i = last_relative; i < count; i++)
        status = larger(status, action(operands[i], &wd, data));
    return status;
}
