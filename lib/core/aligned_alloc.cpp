/*
 * Normalises the alignment and size, then asks posix_memalign for the block, treating every
 * failure as fatal.
 */
#include "core/aligned_alloc.h"

#include "core/alloc.h"

#include <errno.h>
#include <stdlib.h>

namespace
{

// Below this, posix_memalign would refuse the alignment on 64-bit systems.
const size_t smallest_alignment = 8;

} // namespace

void *aligned_alloc_or_die(size_t alignment, size_t size)
{
    if (alignment < smallest_alignment)
        alignment = smallest_alignment;
    if (size < 1)
        size = 1;
    // With alignment 4096 and size 5000 the remainder is 904, so 3192 is added, giving 8192.
    size_t remainder = size % alignment;
    if (remainder != 0 && __builtin_add_overflow(size, alignment - remainder, &size)) {
        errno = ENOMEM;
        die_memory_exhausted();
    }
    void *block = nullptr;
    int failure = posix_memalign(&block, alignment, size);
    if (failure != 0) {
        // posix_memalign returns its error instead of setting errno.
        errno = failure;
        die_memory_exhausted();
    }
    return block;
}
