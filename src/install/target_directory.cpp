#include "install/target_directory.h"

#include "chdir-long/trusted_walk.h"

#include <fcntl.h>

bool names_working_directory(const char *name)
{
    if (*name != '.')
        return false;
    const char *at = name + 1;
    // Each round starts with `at` just past a dot; "./.x" fails in the second round, at the x.
    for (;;) {
        if (*at == '\0')
            return true;
        if (*at != '/')
            return false;
        while (*at == '/')
            ++at;
        if (*at == '\0')
            return true;
        if (*at != '.')
            return false;
        ++at;
    }
}

int open_target_directory(const char *name, walk_refusal *refusal)
{
    *refusal = {.kind = not_refused, .name = nullptr};
    if (names_working_directory(name))
        return AT_FDCWD;
    // Held for the whole run: no strip program is handed it.
    return open_trusted_directory(name, refusal);
}
