/*
 * Exercises the allocation wrappers that either return a block or end the program, the array
 * growth rule, and the release that leaves errno alone. Requests expected to fail run inside
 * EXPECT_EXIT, whose child process takes the exit, so the tests after them go on. Blocks that are
 * granted are freed by the test that asked for them.
 */
#include "core/alloc.h"
#include "core/diagnostics.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace
{

TEST(AllocOrDie, ZeroBytesGivesDistinctUsableBlocks)
{
    char *first = static_cast<char *>(alloc_or_die(0));
    char *second = static_cast<char *>(alloc_or_die(0));
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    first[0] = 'x';
    second[0] = 'y';
    EXPECT_EQ(first[0], 'x');
    free(first);
    free(second);
}

TEST(AllocOrDie, ReallocToZeroKeepsABlock)
{
    void *block = realloc_or_die(nullptr, 10);
    // Plain realloc may free the block and return null for size 0, which a caller would take for a
    // failure.
    block = realloc_or_die(block, 0);
    EXPECT_NE(block, nullptr);
    free(block);
}

TEST(AllocOrDie, OverflowingArrayEndsWithMemoryExhausted)
{
    EXPECT_EXIT(alloc_array_or_die(SIZE_MAX / 2, 3), testing::ExitedWithCode(1),
                ": memory exhausted\n$");
}

TEST(AllocOrDie, FailureStatusIsTheExitStatus)
{
    // The assignment happens in the child, so failure_status keeps its value in this process for
    // later tests.
    EXPECT_EXIT(
        {
            failure_status = 2;
            alloc_or_die(SIZE_MAX);
        },
        testing::ExitedWithCode(2), "memory exhausted");
}

TEST(AllocOrDie, StrdupCopiesTheTerminator)
{
    char *copy = strdup_or_die("name");
    EXPECT_STREQ(copy, "name");
    free(copy);
}

TEST(NonzeroWrappers, ZeroRequestsGetOneByte)
{
    void *plain = malloc_nonzero(0);
    void *cleared = calloc_nonzero(0, 8);
    EXPECT_NE(plain, nullptr);
    ASSERT_NE(cleared, nullptr);
    EXPECT_EQ(*static_cast<char *>(cleared), 0);
    free(plain);
    free(cleared);
}

struct growth_case {
    bool fresh;
    // A max_count of -1 sets no limit: 100 one-byte elements grow by half to 150.
    ptrdiff_t count, min_increase, max_count, element_size;
    ptrdiff_t expected_count;
};

// Growth by half, the 128-byte floor, the minimum increase and the limit.
const growth_case growth_cases[] = {
    {true, 0, 1, -1, 16, 8},        // the floor: 128 bytes of 16
    {true, 1, 5, INT32_MAX, 16, 8}, // quoting slots: first growth
    {false, 8, 1, -1, 16, 12},      // by half
    {false, 100, 1, -1, 1, 150},    // by half above the floor
    {false, 8, 20, -1, 16, 28},     // minimum increase wins
    {false, 100, 1, 120, 4, 120},   // the limit caps the half
    {false, 100, 1, 120, 1, 128},   // but not the floor
    {true, 1, 100, INT32_MAX, 16, 101},
};

TEST(GrowArrayOrDie, FollowsTheGrowthRule)
{
    for (const growth_case &row : growth_cases) {
        ptrdiff_t count = row.count;
        void *block = row.fresh ? nullptr : alloc_or_die(size_t(row.count * row.element_size));
        block = grow_array_or_die(block, &count, row.min_increase, row.max_count, row.element_size);
        EXPECT_EQ(count, row.expected_count) << "from " << row.count;
        // Writing up to the new count makes a block shorter than the reported count show up in the
        // sanitizer build.
        memset(block, 0, size_t(count * row.element_size));
        free(block);
    }
}

TEST(GrowArrayOrDie, IncreaseBeyondTheLimitDies)
{
    // At least 10 + 20 = 30 elements are needed and 15 are allowed; the limit must not be met by
    // quietly granting a smaller increase.
    EXPECT_EXIT(
        {
            ptrdiff_t count = 10;
            void *block = alloc_or_die(160);
            grow_array_or_die(block, &count, 20, 15, 16);
        },
        testing::ExitedWithCode(1), "memory exhausted");
}

TEST(ReleaseMemory, KeepsErrno)
{
    void *block = malloc(100);
    errno = EXDEV;
    release_memory(block);
    EXPECT_EQ(errno, EXDEV);
    release_memory(nullptr);
    EXPECT_EQ(errno, EXDEV);
}

} // namespace
