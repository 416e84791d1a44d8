#include "test/syntax_errors.h"

#include "core/alloc.h"
#include "core/diagnostics.h"
#include "test/words.h"
#include "text/quote.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

void expression_error(const char *format, ...)
{
    // report_error takes no argument list, so the message is formatted
    // first; a quoted word may be far longer than any fixed buffer.
    va_list args;
    va_start(args, format);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0)
        die_memory_exhausted();
    char *message = static_cast<char *>(alloc_or_die(static_cast<size_t>(length) + 1));
    va_start(args, format);
    vsnprintf(message, static_cast<size_t>(length) + 1, format, args);
    va_end(args);
    report_error(0, 0, "%s", message);
    free(message);
    exit(syntax_error_status);
}

void missing_argument_error(void)
{
    expression_error("missing argument after %s", quote_text(word_list[word_count - 1]));
}
