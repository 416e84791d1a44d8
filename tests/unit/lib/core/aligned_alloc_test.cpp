/*
 * Checks that aligned blocks start on the requested boundary, or on one of eight bytes for smaller
 * requests, and can be written up to their rounded size, and that sizes no block can meet end the
 * program with status 1.
 */
#include "core/aligned_alloc.h"

#include "core/alloc.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace
{

struct alignment_case {
    size_t alignment, size, expected_alignment;
};

const alignment_case alignment_cases[] = {
    {0, 0, 8},    {1, 1, 8},       {4, 3, 8},           {8, 100, 8},
    {64, 65, 64}, {4096, 1, 4096}, {4096, 10000, 4096}, {1 << 16, 5, 1 << 16},
};

TEST(AlignedAllocOrDie, BlocksAreAlignedAndUsable)
{
    for (const alignment_case &row : alignment_cases) {
        char *block = static_cast<char *>(aligned_alloc_or_die(row.alignment, row.size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % row.expected_alignment, 0u)
            << row.alignment << " " << row.size;
        // The size is rounded up to the alignment: the whole rounded block
        // is ours (the sanitizer build checks this write).
        size_t rounded = (row.size + row.expected_alignment - 1) / row.expected_alignment *
                         row.expected_alignment;
        // A zero size rounds to zero, so one alignment unit is written instead: size 65 at 64
        // fills 128 bytes, size 0 at 0 fills 8.
        memset(block, 'x', rounded ? rounded : row.expected_alignment);
        release_memory(block);
    }
}

TEST(AlignedAllocOrDie, OverflowingSizeEndsTheProgram)
{
    EXPECT_EXIT(aligned_alloc_or_die(4096, SIZE_MAX - 10), testing::ExitedWithCode(1),
                ": memory exhausted\n$");
}

TEST(AlignedAllocOrDie, ImpossibleSizeEndsTheProgram)
{
    // Rounded up to 4096 this still fits size_t, unlike SIZE_MAX - 10, so the refusal cannot come
    // from a wrapped sum.
    EXPECT_EXIT(aligned_alloc_or_die(4096, SIZE_MAX / 2), testing::ExitedWithCode(1),
                "memory exhausted");
}

} // namespace
