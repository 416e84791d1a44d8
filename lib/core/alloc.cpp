#include "core/alloc.h"

#include "core/diagnostics.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// Smallest allocation grow_array_or_die makes, so tiny arrays do not
// reallocate on every growth.
const ptrdiff_t minimum_growth_bytes = 128;

} // namespace

void die_memory_exhausted(void)
{
    report_fatal(0, "memory exhausted");
}

void *malloc_nonzero(size_t size)
{
    // malloc(0) may return null, which alloc_or_die would mistake for exhausted memory.
    return malloc(size ? size : 1);
}

void *calloc_nonzero(size_t count, size_t size)
{
    if (count == 0 || size == 0)
        count = size = 1;
    return calloc(count, size);
}

void *alloc_or_die(size_t size)
{
    void *block = malloc_nonzero(size);
    if (!block)
        die_memory_exhausted();
    return block;
}

void *realloc_or_die(void *block, size_t size)
{
    // A size of 0 could free the block and return null, so 1 is asked for instead.
    void *moved = realloc(block, size ? size : 1);
    if (!moved)
        die_memory_exhausted();
    return moved;
}

void *alloc_array_or_die(size_t count, size_t size)
{
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        die_memory_exhausted();
    }
    return alloc_or_die(bytes);
}

void *grow_array_or_die(void *block, ptrdiff_t *count, ptrdiff_t min_increase, ptrdiff_t max_count,
                        ptrdiff_t element_size)
{
    ptrdiff_t old = *count;
    ptrdiff_t grown;
    if (__builtin_add_overflow(old, old / 2, &grown))
        grown = PTRDIFF_MAX;
    if (max_count >= 0 && max_count < grown)
        grown = max_count;

    ptrdiff_t bytes;
    bool overflowed = __builtin_mul_overflow(grown, element_size, &bytes);
    // Small or overflowing requests are resized in whole elements: a count of 0 with 24-byte
    // elements gives 128 / 24 = 5 elements and 120 bytes.
    if (overflowed || bytes < minimum_growth_bytes) {
        bytes = overflowed ? PTRDIFF_MAX : minimum_growth_bytes;
        grown = bytes / element_size;
        bytes = grown * element_size;
    }

    // A fresh array: the passed-in count was only the size request, and
    // the minimum increase still counts from it.
    if (!block)
        *count = 0;

    // Growth by half may fall short of the minimum. With 10 elements of 8 bytes and min_increase
    // 20, the steps above give 16, a gain of 6, so the count becomes 30 and the size 240 bytes.
    // Here, passing max_count is fatal too.
    if (grown - old < min_increase) {
        if (__builtin_add_overflow(old, min_increase, &grown) ||
            (max_count >= 0 && grown > max_count) ||
            __builtin_mul_overflow(grown, element_size, &bytes))
            die_memory_exhausted();
    }

    block = realloc_or_die(block, (size_t)bytes);
    *count = grown;
    return block;
}

char *strdup_or_die(const char *text)
{
    size_t size = strlen(text) + 1;
    return static_cast<char *>(memcpy(alloc_or_die(size), text, size));
}

void release_memory(void *block)
{
    int saved_errno = errno;
    free(block);
    errno = saved_errno;
}
