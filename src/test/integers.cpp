#include "test/integers.h"

#include "test/syntax_errors.h"
#include "text/quote.h"

#include <string.h>

namespace
{

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

const char *skip_blanks(const char *text)
{
    while (is_blank(*text))
        ++text;
    return text;
}

const char *skip_digits(const char *text)
{
    while (is_digit(*text))
        ++text;
    return text;
}

// The significant digits of a number text: after any sign and leading zeros.
struct digit_run {
    const char *first;
    size_t count;
};

digit_run significant_digits(const char *number)
{
    while (*number == '0')
        ++number;
    return {number, static_cast<size_t>(skip_digits(number) - number)};
}

// Compares two non-negative digit runs: more digits is larger, then the
// first differing digit decides.
int compare_magnitudes(digit_run left, digit_run right)
{
    if (left.count != right.count)
        return left.count < right.count ? -1 : 1;
    int order = memcmp(left.first, right.first, left.count);
    return (order > 0) - (order < 0);
}

} // namespace

const char *parse_integer_arg(const char *word)
{
    const char *start = skip_blanks(word);
    const char *number = *start == '+' ? start + 1 : start;
    const char *digits = *start == '-' ? start + 1 : number;
    const char *digits_end = skip_digits(digits);
    if (digits_end == digits || *skip_blanks(digits_end) != '\0')
        expression_error("invalid integer %s", quote_text(word));
    return number;
}

int compare_decimal_strings(const char *left, const char *right)
{
    bool left_negative = *left == '-';
    bool right_negative = *right == '-';
    digit_run left_digits = significant_digits(left + left_negative);
    digit_run right_digits = significant_digits(right + right_negative);
    // Minus zero is zero: only a negative sign in front of a non-zero
    // digit makes a number negative.
    left_negative = left_negative && left_digits.count > 0;
    right_negative = right_negative && right_digits.count > 0;
    if (left_negative != right_negative)
        return left_negative ? -1 : 1;
    int magnitude = compare_magnitudes(left_digits, right_digits);
    return left_negative ? -magnitude : magnitude;
}

const char *format_length_decimal(size_t length, char (&buffer)[length_digits_size])
{
    char *start = buffer + length_digits_size - 1;
    *start = '\0';
    do {
        *--start = static_cast<char>('0' + length % 10);
        length /= 10;
    } while (length != 0);
    return start;
}
