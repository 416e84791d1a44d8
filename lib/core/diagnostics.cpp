#include "core/diagnostics.h"

#include "core/progname.h"
#include "core/user_locale.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

const char *display_name = "";
int failure_status = 1;

extern "C" {
void (*error_print_progname)(void) = nullptr;
unsigned int error_message_count = 0;
int error_one_per_line = 0;
}

namespace
{

const char libs_directory[] = "/.libs/";
const char libtool_prefix[] = "lt-";

// The strerror_r flavour that returns a pointer; it may ignore the buffer.
const char *system_error_text(int errnum, char *buffer, size_t size)
{
    expect_user_locale_selected();
    const char *text = strerror_r(errnum, buffer, size);
    return text ? text : "Unknown system error";
}

// Flushes standard output when descriptor 1 is open, so that what a program
// wrote before a diagnostic comes out before it; the result is ignored.
void flush_stdout_if_open(void)
{
    if (fcntl(STDOUT_FILENO, F_GETFL) >= 0)
        fflush(stdout);
}

} // namespace

void record_display_name(const char *argv0)
{
    if (!argv0) {
        display_name = "";
        return;
    }
    const char *slash = strrchr(argv0, '/');
    const char *base = slash ? slash + 1 : argv0;
    size_t libs_length = sizeof libs_directory - 1;
    if (base - argv0 >= (ptrdiff_t)libs_length &&
        strncmp(base - libs_length, libs_directory, libs_length) == 0) {
        size_t prefix_length = sizeof libtool_prefix - 1;
        if (strncmp(base, libtool_prefix, prefix_length) == 0)
            base += prefix_length;
        display_name = base;
        return;
    }
    display_name = argv0;
}

void report_error(int status, int errnum, const char *format, ...)
{
    // The system text is the locale's, and so are the quoted names the
    // arguments already hold.
    select_user_locale();
    flush_stdout_if_open();
    if (error_print_progname)
        error_print_progname();
    else
        fprintf(stderr, "%s: ", getprogname());

    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);

    ++error_message_count;
    if (errnum) {
        char buffer[1024];
        fprintf(stderr, ": %s", system_error_text(errnum, buffer, sizeof buffer));
    }
    putc('\n', stderr);
    fflush(stderr);
    if (status)
        exit(status);
}
