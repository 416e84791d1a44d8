/*
 * Resolves an option argument to its position in a null-terminated word list, accepting full words
 * and abbreviations whose candidates share one value. match_argument only searches and answers
 * with a position or a negative problem code; match_argument_or_fail builds on it, printing the
 * problem and then the vocabulary before it gives control to the hook. Search and listing both
 * decide through same_value which words are synonyms, so the values array must run parallel to the
 * words.
 */
#include "options/argument_matching.h"

#include "core/diagnostics.h"
#include "text/quote.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

[[noreturn]] void exit_with_failure_status(void)
{
    exit(failure_status);
}

// Whether the words at positions `one` and `other` mean the same setting.
bool same_value(const void *values, size_t value_size, ptrdiff_t one, ptrdiff_t other)
{
    // Without values no two words count as synonyms, so each word gets a line of its own in the
    // listing.
    if (!values)
        return false;
    const char *bytes = static_cast<const char *>(values);
    return memcmp(bytes + one * value_size, bytes + other * value_size, value_size) == 0;
}

} // namespace

void (*argument_failure_hook)(void) = exit_with_failure_status;

ptrdiff_t match_argument(const char *arg, const char *const *words, const void *values,
                         size_t value_size)
{
    size_t length = strlen(arg);
    ptrdiff_t first = argument_invalid;
    bool ambiguous = false;
    for (ptrdiff_t i = 0; words[i]; ++i) {
        if (strncmp(words[i], arg, length) != 0)
            continue;
        // A full match wins even after an ambiguity was noted: with "all-files", "all-dirs", "all"
        // the argument "all" returns 2.
        if (strlen(words[i]) == length)
            return i;
        if (first == argument_invalid)
            first = i;
        else if (!same_value(values, value_size, first, i))
            ambiguous = true;
    }
    return ambiguous ? argument_ambiguous : first;
}

void report_bad_argument(const char *context, const char *arg, ptrdiff_t problem)
{
    const char *format =
        problem == argument_invalid ? "invalid argument %s for %s" : "ambiguous argument %s for %s";
    report_error(0, 0, format, quote_text_n(0, arg), quote_text_n(1, context));
}

void list_valid_arguments(const char *const *words, const void *values, size_t value_size)
{
    fputs("Valid arguments are:", stderr);
    ptrdiff_t line_start = 0;
    for (ptrdiff_t i = 0; words[i]; ++i) {
        // Comparing with the first word of the current line is enough, since a line holds words of
        // one value only.
        if (i == 0 || !same_value(values, value_size, line_start, i)) {
            fprintf(stderr, "\n  - %s", quote_text(words[i]));
            line_start = i;
        } else {
            fprintf(stderr, ", %s", quote_text(words[i]));
        }
    }
    putc('\n', stderr);
}

ptrdiff_t match_argument_or_fail(const char *context, const char *arg, const char *const *words,
                                 const void *values, size_t value_size, void (*hook)(void))
{
    ptrdiff_t position = match_argument(arg, words, values, value_size);
    if (position >= 0)
        return position;
    report_bad_argument(context, arg, position);
    list_valid_arguments(words, values, value_size);
    hook();
    abort();
}
