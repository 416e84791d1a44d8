// Leaving after a usage problem, or with the full help.
#pragma once

// With `status` 0 prints the full help on standard output and exits 0;
// with any other status prints "Try 'NAME --help' for more information."
// on standard error (NAME is display_name) and exits with that status.
[[noreturn]] void show_usage_and_exit(int status);

// show_usage_and_exit(1), in the shape of argument_failure_hook, which a
// bad --backup or VERSION_CONTROL word ends through.
[[noreturn]] void usage_failure(void);
