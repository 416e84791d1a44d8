// Records whose layout is fixed whatever the architecture: the cross build
// runs these on 64-bit ARM, where plain char, alignment and the widths of
// the platform's own types may differ from the build machine.
#include "hash-table/file_identity.h"
#include "savewd/savewd.h"
#include "text/quote.h"

#include <gtest/gtest.h>

#include <stddef.h>
#include <stdint.h>
#include <type_traits>

TEST(RecordLayout, FileIdentityIsThreeWordsNameInodeDevice)
{
    EXPECT_EQ(sizeof(file_identity), 3 * sizeof(uint64_t));
    EXPECT_EQ(offsetof(file_identity, name), 0u);
    EXPECT_EQ(offsetof(file_identity, inode), 8u);
    EXPECT_EQ(offsetof(file_identity, device), 16u);
    EXPECT_TRUE((std::is_same_v<decltype(file_identity::inode), uint64_t>));
    EXPECT_TRUE((std::is_same_v<decltype(file_identity::device), uint64_t>));
}

TEST(RecordLayout, SavewdValueIsOneSigned32BitValue)
{
    savewd record{};
    EXPECT_EQ(sizeof record.val, 4u);
    EXPECT_EQ(sizeof record.val.dir_fd, 4u);
    EXPECT_EQ(sizeof record.val.child, 4u);
    EXPECT_EQ(sizeof record.val.error_code, 4u);
    EXPECT_TRUE(std::is_signed_v<decltype(record.val.child)>);
}

TEST(RecordLayout, ExtraCharactersAreEight32BitWords)
{
    quote_settings settings{};
    EXPECT_EQ(sizeof settings.extra_chars, 32u);
    EXPECT_EQ(sizeof settings.extra_chars[0], 4u);
}
