/*
 * Checks how owner and group texts become numeric ids. A table drives the number parser alone,
 * then the resolvers are compared with the system's user and group databases, and last their fatal
 * exits are matched by status and message.
 */
#include "install/owner_lookup.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <stdint.h>

namespace
{

struct id_case {
    const char *text;
    bool valid;
    uint64_t value;
};

// The prefix picks the base, so "010" is 1*8 = 8 and "0x10" is 16. Blanks may lead but not trail,
// and a minus sign is refused even before zero.
const id_case id_cases[] = {
    {"0", true, 0},
    {"16", true, 16},
    {"0x10", true, 16},
    {"0X1f", true, 31},
    {"010", true, 8},
    {"+7", true, 7},
    {" \t\n\v\f\r42", true, 42},
    {"4294967295", true, 4294967295u},
    {"18446744073709551615", true, UINT64_MAX},
    {"18446744073709551616", false, 0},
    {"", false, 0},
    {"   ", false, 0},
    {"-1", false, 0},
    {" -1", false, 0},
    {"-0", false, 0},
    {"+", false, 0},
    {"+-1", false, 0},
    {"++1", false, 0},
    {"+ 1", false, 0},
    {"12abc", false, 0},
    {"12 ", false, 0},
    {"0x", false, 0},
    {"08", false, 0},
    {"1k", false, 0},
    {"abc", false, 0},
};

TEST(ParseUnsignedId, AcceptsOnlyAWholeUnsignedNumber)
{
    for (const id_case &row : id_cases) {
        SCOPED_TRACE(row.text);
        // No row expects 12345, so finding it afterwards shows that a refused text left the output
        // untouched.
        uint64_t value = 12345;
        EXPECT_EQ(parse_unsigned_id(row.text, &value), row.valid);
        EXPECT_EQ(value, row.valid ? row.value : 12345u);
    }
}

TEST(ResolveOwner, NamesComeFromTheUserDatabase)
{
    const passwd *root = getpwnam("root");
    if (!root)
        GTEST_SKIP() << "the user database has no root";
    EXPECT_EQ(resolve_owner_or_die("root"), root->pw_uid);
}

TEST(ResolveOwner, NumbersUpToTheLargestIdAreAccepted)
{
    EXPECT_EQ(resolve_owner_or_die("0x7fff0001"), 0x7fff0001u);
    EXPECT_EQ(resolve_owner_or_die("4294967295"), static_cast<uid_t>(-1));
}

TEST(ResolveGroup, NamesComeFromTheGroupDatabase)
{
    const group *root = getgrnam("root");
    if (!root)
        GTEST_SKIP() << "the group database has no root";
    EXPECT_EQ(resolve_group_or_die("root"), root->gr_gid);
    // The leading zero makes this octal: 7*8 + 7 = 63.
    EXPECT_EQ(resolve_group_or_die("077"), 63u);
}

using ResolveOwnerDeathTest = testing::Test;

TEST(ResolveOwnerDeathTest, AnythingElseEndsTheRun)
{
    // 4294967296 is 2^32, which fits the parser's 64 bits but is one past the largest id accepted
    // above.
    EXPECT_EXIT(resolve_owner_or_die("4294967296"), testing::ExitedWithCode(1),
                "invalid user '4294967296'\n$");
    EXPECT_EXIT(resolve_owner_or_die("-1"), testing::ExitedWithCode(1), "invalid user '-1'\n$");
    EXPECT_EXIT(resolve_group_or_die("no such group"), testing::ExitedWithCode(1),
                "invalid group 'no such group'\n$");
}

} // namespace
