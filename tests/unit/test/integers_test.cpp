// The integer operands of the test program: their syntax, exact comparison
// of decimal texts, and the digits of a length.
#include "test/integers.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

namespace
{

// Reduces a comparison result to -1, 0 or 1, so that the tests depend on its sign and not on its
// size.
int sign(long value)
{
    return (value > 0) - (value < 0);
}

// Ways to write `value`: plain, with leading zeros, and zero as minus zero.
std::vector<std::string> spellings(long value)
{
    char plain[32], padded[32];
    snprintf(plain, sizeof plain, "%ld", value);
    // The minus sign has to come before the zeros, so it is written separately from the digits: -5
    // becomes -0005. The negation rules out LONG_MIN, which is far outside the range used here.
    snprintf(padded, sizeof padded, "%s000%ld", value < 0 ? "-" : "", value < 0 ? -value : value);
    std::vector<std::string> texts = {plain, padded};
    if (value == 0)
        texts.insert(texts.end(), {"-0", "-000", "00"});
    return texts;
}

TEST(compare_decimal_strings, orders_like_the_values_they_stand_for)
{
    // Covers numbers of one to three digits with every pairing of signs. Zero brings five
    // spellings, which must all compare equal.
    for (long left = -120; left <= 120; ++left)
        for (long right = -120; right <= 120; ++right)
            for (const std::string &left_text : spellings(left))
                for (const std::string &right_text : spellings(right))
                    ASSERT_EQ(sign(compare_decimal_strings(left_text.c_str(), right_text.c_str())),
                              sign(left - right))
                        << left_text << " against " << right_text;
}

TEST(compare_decimal_strings, compares_beyond_any_machine_integer)
{
    // Forty digits, about twice what a 64-bit integer holds, so only a comparison of the digits
    // themselves can tell these apart.
    const char *nines40 = "9999999999999999999999999999999999999999";
    const char *nines39_8 = "9999999999999999999999999999999999999998";
    const char *minus_nines40 = "-9999999999999999999999999999999999999999";
    const char *minus_nines39 = "-999999999999999999999999999999999999999";
    EXPECT_GT(compare_decimal_strings(nines40, nines39_8), 0);
    EXPECT_LT(compare_decimal_strings(minus_nines40, "-1"), 0);
    // Between negative numbers the one with fewer digits is the greater.
    EXPECT_GT(compare_decimal_strings(minus_nines39, minus_nines40), 0);
    EXPECT_EQ(compare_decimal_strings("00009999999999999999999999999999999999999999", nines40), 0);
}

TEST(compare_decimal_strings, stops_at_the_first_non_digit)
{
    // Such tails do occur: parse_integer_arg leaves trailing blanks in the text it returns, as "5
    // " in the next test.
    EXPECT_EQ(compare_decimal_strings("12  ", "12"), 0);
    EXPECT_EQ(compare_decimal_strings("-12\t", "-12"), 0);
}

TEST(parse_integer_arg, returns_the_number_text_after_blanks_and_plus)
{
    EXPECT_STREQ(parse_integer_arg("5"), "5");
    EXPECT_STREQ(parse_integer_arg(" \t+5 "), "5 ");
    EXPECT_STREQ(parse_integer_arg("\n-05"), "-05");
}

TEST(parse_integer_arg, ends_the_run_on_a_bad_integer)
{
    // Each word needs a child process, because a bad integer ends the program with status 2 and a
    // message on stderr.
    for (const char *word : {"", " ", "+", "-", "+-1", "-+1", "1x", "1 1", "0x1"})
        EXPECT_EXIT(parse_integer_arg(word), testing::ExitedWithCode(2), "invalid integer") << word;
}

TEST(format_length_decimal, writes_plain_digits)
{
    // Must hold the digits of SIZE_MAX and a NUL, which is 21 bytes where size_t has 64 bits.
    char buffer[length_digits_size];
    EXPECT_STREQ(format_length_decimal(0, buffer), "0");
    EXPECT_STREQ(format_length_decimal(7, buffer), "7");
    EXPECT_STREQ(format_length_decimal(10, buffer), "10");
    EXPECT_STREQ(format_length_decimal(1234567890, buffer), "1234567890");
    EXPECT_STREQ(format_length_decimal(SIZE_MAX, buffer), std::to_string(SIZE_MAX).c_str());
}

} // namespace
