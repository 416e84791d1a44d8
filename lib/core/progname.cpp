#include "core/progname.h"

#include <errno.h>

// The C library keeps the final component of argv[0] from process start-up
// and leaves it empty when argv[0] was absent.
const char *getprogname(void)
{
    return program_invocation_short_name;
}
