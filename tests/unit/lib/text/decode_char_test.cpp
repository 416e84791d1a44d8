/*
 * Checks decode_char on literal byte strings in a UTF-8 locale, where a sequence is decoded whole,
 * and in the C locale, where a call takes one byte. Every call starts from a zeroed mbstate_t, so
 * a truncated row cannot leak into the next one.
 */
#include "text/decode_char.h"

#include "locale_scope.h"

#include <gtest/gtest.h>

#include <stddef.h>
#include <wchar.h>

namespace
{

const char utf8_locale[] = "C.UTF-8";

TEST(DecodeChar, ZeroLimitIsIncomplete)
{
    mbstate_t state{};
    char32_t code;
    EXPECT_EQ(decode_char("a", 0, &state, &code), decode_incomplete);
}

TEST(DecodeChar, Utf8LocaleIsStrict)
{
    SELECT_LOCALE(utf8_locale);
    EXPECT_TRUE(locale_needs_strict_decoding());
    // U+2018 takes three bytes in UTF-8, so a limit of 4 still reports 3, while a limit of 2 is
    // incomplete. A NUL counts as a character of length 1.
    struct {
        const char *bytes;
        size_t limit;
        ptrdiff_t length;
        char32_t code;
    } const rows[] = {
        {"a", 1, 1, U'a'},
        {"", 1, 1, 0},
        {"\u00e9", 2, 2, 0xe9},
        {"\u2018x", 4, 3, 0x2018},
        {"\U0001f600", 4, 4, 0x1f600},
        {"\xff", 1, decode_invalid, 0},
        {"\xe2\x80", 2, decode_incomplete, 0},
        {"\u2018", 2, decode_incomplete, 0},
    };
    for (const auto &row : rows) {
        mbstate_t state{};
        char32_t code = 0;
        ptrdiff_t length = decode_char(row.bytes, row.limit, &state, &code);
        EXPECT_EQ(length, row.length) << row.bytes;
        if (length > 0) {
            EXPECT_EQ(code, row.code) << row.bytes;
        }
    }
}

TEST(DecodeChar, CLocaleTakesBytesOneByOne)
{
    SELECT_LOCALE("C");
    EXPECT_FALSE(locale_needs_strict_decoding());
    mbstate_t state{};
    char32_t code = 0;
    EXPECT_EQ(decode_char("\xe2\x80\x98", 3, &state, &code), 1);
    EXPECT_EQ(code, 0xe2u);
}

} // namespace
