/*
 * Decides printability by range: ASCII below 0x7F is settled directly, and the rest goes through a
 * binary search that relies on the table being sorted and free of overlaps.
 */
#include "text/printable.h"

#include <stddef.h>

namespace
{

struct printable_range {
    char32_t first, last;
};

const printable_range printable_ranges[] = {
#include "text/printable_ranges.inc"
};

const size_t printable_range_count = sizeof printable_ranges / sizeof printable_ranges[0];

} // namespace

bool is_printable_char(char32_t code)
{
    if (code < 0x7F)
        return code >= 0x20;
    // Binary search for the last range that starts at or below `code`.
    size_t low = 0, high = printable_range_count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (printable_ranges[middle].first <= code)
            low = middle + 1;
        else
            high = middle;
    }
    // Here low counts the ranges starting at or below the code, so only range low - 1 can hold it.
    return low > 0 && code <= printable_ranges[low - 1].last;
}
