#include "copy/method_report.h"

#include <stdio.h>

namespace
{

// Indexed by code; codes 3 and 4 have no meaning for these fields.
const char *const copy_method_words[] = {
    "unknown", "no", "yes", "no", "no", "avoided", "unsupported",
};

const char *const hole_method_words[] = {
    "unknown", "no", "zeros", "SEEK_HOLE", "SEEK_HOLE + zeros",
};

// The count is deduced from the array itself, so the bound follows when a table grows.
template <size_t count> const char *word_for(const char *const (&words)[count], uint32_t code)
{
    return code < count ? words[code] : words[0];
}

} // namespace

const char *copy_method_word(uint32_t code)
{
    return word_for(copy_method_words, code);
}

const char *hole_method_word(uint32_t code)
{
    return word_for(hole_method_words, code);
}

void print_method_report(const method_report *report)
{
    printf("copy offload: %s, reflink: %s, sparse detection: %s\n",
           copy_method_word(report->offload), copy_method_word(report->clone),
           hole_method_word(report->holes));
}
