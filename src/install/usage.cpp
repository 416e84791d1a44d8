/*
 * Ends the process through exit, so atexit handlers still run, after the hint for a non-zero
 * status or the full help for zero.
 */
#include "install/usage.h"

#include "core/diagnostics.h"
#include "install/help.h"

#include <stdio.h>
#include <stdlib.h>

namespace
{

const char help_hint_format[] = "Try '%s --help' for more information.\n";

} // namespace

void show_usage_and_exit(int status)
{
    if (status != 0)
        fprintf(stderr, help_hint_format, display_name);
    else
        print_install_help();
    exit(status);
}

void usage_failure(void)
{
    show_usage_and_exit(1);
}
