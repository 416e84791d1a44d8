/*
 * Pins is_printable_char to a table of code points, many of them on either side of a range's edge,
 * such as 0x7e and 0x7f.
 */
#include "text/printable.h"

#include <gtest/gtest.h>

#include <stdint.h>

namespace
{

TEST(IsPrintableChar, FollowsUnicodeSeventeen)
{
    // Format characters (0xad, 0x200b) and private use (0xe000) count as printable. Line
    // separators, surrogates, noncharacters and unassigned codes do not, nor does anything above
    // 0x10ffff.
    struct {
        char32_t code;
        bool printable;
    } const rows[] = {
        {0x00, false},
        {0x1f, false},
        {0x20, true},
        {0x7e, true},
        {0x7f, false},
        {0x85, false},
        {0xa0, true},
        {0xad, true}, // Cf
        {0x378, false},
        {0x200b, true},
        {0x2028, false},
        {0x2029, false},
        {0xd800, false},
        {0xdfff, false},
        {0xe000, true},
        {0xf8ff, true},
        {0xfdd0, false},
        {0xfdef, false},
        {0xfffe, false},
        {0xffff, false},
        {0xfffd, true},
        {0x1fffe, false},
        {0xf0000, true},
        {0x10fffd, true},
        {0x10fffe, false},
        {0x10ffff, false},
        {0x110000, false},
        {0xffffffff, false},
        {0x1f600, true},
        {0xe0001, true}, // a format character in plane 14
        // Assigned only in the newest versions: symbols for legacy
        // computing (16.0), the riyal sign and two new scripts (17.0).
        {0x1cc00, true},
        {0x20c1, true},
        {0x10940, true},
        {0x11db0, true},
        {0x323b0, true},
        {0x20c2, false},
    };
    // The cast gives the failure message a hexadecimal number, since C++20 deletes output of
    // char32_t to narrow streams.
    for (const auto &row : rows)
        EXPECT_EQ(is_printable_char(row.code), row.printable) << std::hex << (uint32_t)row.code;
}

} // namespace
