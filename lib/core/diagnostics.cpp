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

// A line up to this length is put together on the stack; a longer one gets
// a block of its own.
constexpr size_t line_buffer_size = 1024;

// What stands around the formatted message of one diagnostic line.
struct line_frame {
    const char *program;     // the name before the message, or null when the hook printed it
    const char *system_text; // the error number's text after it, or null
};

// Copies `text` to `line` from `used` on, as far as `size` bytes allow, and
// counts all of it in `used`.
void put_text(char *line, size_t size, size_t &used, const char *text)
{
    size_t length = strlen(text);
    if (used < size)
        memcpy(line + used, text, length < size - used ? length : size - used);
    used += length;
}

// Writes the line (no terminating NUL) to `line` as far as `size` bytes
// allow and returns its whole length, which fitted when it is below `size`;
// -1 when the message cannot be formatted.
ptrdiff_t compose_line(char *line, size_t size, const line_frame &frame, const char *format,
                       va_list args)
{
    size_t used = 0;
    if (frame.program) {
        put_text(line, size, used, frame.program);
        put_text(line, size, used, ": ");
    }
    size_t start = used < size ? used : size;
    int length = vsnprintf(line + start, size - start, format, args);
    if (length < 0)
        return -1;
    used += static_cast<size_t>(length);
    if (frame.system_text) {
        put_text(line, size, used, ": ");
        put_text(line, size, used, frame.system_text);
    }
    put_text(line, size, used, "\n");
    return static_cast<ptrdiff_t>(used);
}

// The line through stdio piece by piece: for a line that no block can be
// had for, so that it still comes out whole.
void print_in_pieces(const line_frame &frame, const char *format, va_list args)
{
    if (frame.program)
        fprintf(stderr, "%s: ", frame.program);
    vfprintf(stderr, format, args);
    if (frame.system_text)
        fprintf(stderr, ": %s", frame.system_text);
    putc('\n', stderr);
}

// A line of `length` bytes (-1 when the message cannot be formatted) too
// long for the stack: put together in a block of its own and written in
// one call, or in pieces when no block can be had.
void print_long_line(const line_frame &frame, ptrdiff_t length, const char *format, va_list args)
{
    char *block =
        length < 0 ? nullptr : static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
    if (!block) {
        print_in_pieces(frame, format, args);
        return;
    }
    compose_line(block, static_cast<size_t>(length) + 1, frame, format, args);
    fwrite(block, 1, static_cast<size_t>(length), stderr);
    free(block);
}

// Writes the line to standard error in one call, so that what other
// processes write to the same file cannot land inside it.
void print_line(const line_frame &frame, const char *format, va_list args)
{
    char fixed[line_buffer_size];
    va_list again;
    va_copy(again, args);
    ptrdiff_t length = compose_line(fixed, sizeof fixed, frame, format, args);
    if (length >= 0 && static_cast<size_t>(length) < sizeof fixed)
        fwrite(fixed, 1, static_cast<size_t>(length), stderr);
    else
        print_long_line(frame, length, format, again);
    va_end(again);
}

// The steps of one report up to the line on standard error.
void print_report(int errnum, const char *format, va_list args)
{
    // The system text is the locale's, and so are the quoted names the
    // arguments already hold.
    select_user_locale();
    flush_stdout_if_open();
    line_frame frame = {nullptr, nullptr};
    if (error_print_progname)
        error_print_progname();
    else
        frame.program = getprogname();
    char buffer[1024];
    if (errnum)
        frame.system_text = system_error_text(errnum, buffer, sizeof buffer);
    print_line(frame, format, args);
    ++error_message_count;
    fflush(stderr);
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
    va_list args;
    va_start(args, format);
    print_report(errnum, format, args);
    va_end(args);
    if (status)
        exit(status);
}

void report_fatal(int errnum, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    print_report(errnum, format, args);
    va_end(args);
    if (failure_status)
        exit(failure_status);
    abort();
}
