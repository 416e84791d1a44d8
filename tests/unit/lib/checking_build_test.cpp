// The sanitizer build is where the code's own invariants are checked: its
// assertions must be compiled in.
#include <gtest/gtest.h>

#include <assert.h>
#include <stdlib.h>
#include <string.h>

namespace
{

bool sanitized_build(void)
{
    const char *sanitized = getenv("SANITIZED");
    return sanitized && strcmp(sanitized, "1") == 0;
}

void assert_never([[maybe_unused]] int value)
{
    assert(value != 0);
}

TEST(CheckingBuild, AssertionsAreOnUnderTheSanitizers)
{
    if (!sanitized_build())
        GTEST_SKIP() << "the optimised build may leave assertions out";
#ifdef NDEBUG
    FAIL() << "NDEBUG is defined in the sanitizer build";
#endif
    EXPECT_DEATH(assert_never(0), "value != 0");
}

} // namespace
