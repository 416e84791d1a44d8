// Program identity, the one diagnostic printer and the failure status.
#pragma once

// Name the program calls itself in usage texts and announcement lines;
// set by record_display_name, never null afterwards.
extern const char *display_name;

// Exit status used when this layer itself detects a failure (1 unless the
// program changes it before anything else).
extern int failure_status;

// Exported from both programs under these names for code outside them;
// neither program sets or reads them (docs/kept-interfaces.md).
extern "C" {
// When set, report_error calls it instead of printing the name prefix.
extern void (*error_print_progname)(void);
// Incremented by every report_error call.
extern unsigned int error_message_count;
// Nothing reads it.
extern int error_one_per_line;
}

// Sets display_name from argv[0] (null gives an empty name): a name under a
// "/.libs/" directory becomes its last component without a leading "lt-",
// as a program run from a build tree's wrapper directory is to call itself;
// any other name is kept as given.
void record_display_name(const char *argv0);

// Prints "PROGRAM: MESSAGE[: SYSTEM TEXT]\n" on standard error after flushing
// standard output; the system text is added when errnum is not 0. Ends the
// process with `status` when it is not 0, otherwise returns. Selects the
// user's locale first (core/user_locale.h).
[[gnu::format(printf, 3, 4)]] void report_error(int status, int errnum, const char *format, ...);

// The report of a failure that ends the run: prints the line as
// report_error does, then ends the process with failure_status (1 in
// install, 2 in test) through exit, so the exit-time routines run; with a
// failure_status of 0 it aborts instead.
[[noreturn, gnu::format(printf, 2, 3)]] void report_fatal(int errnum, const char *format, ...);
