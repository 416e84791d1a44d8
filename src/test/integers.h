// Integer operands: their syntax, and exact comparison of decimal texts of
// any length (no conversion to a machine integer, so nothing overflows).
#pragma once

#include <stddef.h>

// Returns the number text of `word`: optional blanks, then "+" (skipped) or
// an optional "-", at least one digit, optional blanks, nothing else. The
// text may still end in blanks. Any other word ends the run with
// "invalid integer %s" naming the whole word.
const char *parse_integer_arg(const char *word);

// Compares two number texts (an optional "-" and digits, ending at the first
// non-digit; leading zeros insignificant, minus zero equal to zero). Returns
// a negative, zero or positive int as `left` is smaller, equal or larger.
int compare_decimal_strings(const char *left, const char *right);

// Room for the decimal digits of any size_t and the terminating NUL.
constexpr size_t length_digits_size = 3 * sizeof(size_t) + 1;

// Writes the decimal digits of `length` (no sign, no leading zeros, "0" for
// 0) into `buffer` and returns the start of the text, which lies in it.
const char *format_length_decimal(size_t length, char (&buffer)[length_digits_size]);
