// The help text, the pointer to it after a usage problem, and the version
// block of install.
#pragma once

// With `status` 0 prints the full help on standard output (the four usage
// lines naming display_name, the description, one paragraph per option,
// decorated on capable terminals, the backup note and the common footer)
// and exits 0; with any other status prints "Try 'NAME --help' for more
// information." on standard error (NAME is display_name) and exits with
// that status.
[[noreturn]] void show_usage_and_exit(int status);

// show_usage_and_exit(1), in the shape of argument_failure_hook, which a
// bad --backup or VERSION_CONTROL word ends through.
[[noreturn]] void usage_failure(void);

// Writes the version block of install to standard output, with the
// author's name spelled as the locale can show it.
void print_install_version(void);
