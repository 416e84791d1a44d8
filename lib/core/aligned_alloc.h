// Aligned blocks for direct transfers, released with free like any other.
#pragma once

#include <stddef.h>

// A block aligned to max(alignment, 8) (a power of two) whose size is
// max(size, 1) rounded up to a multiple of that alignment. Never null: an
// overflowing size or a failed allocation ends the program with "memory
// exhausted". Release with free or release_memory.
void *aligned_alloc_or_die(size_t alignment, size_t size);
