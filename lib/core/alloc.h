// Allocation that never returns null: failure ends the process with
// "memory exhausted" and failure_status.
#pragma once

#include <stddef.h>
#include <sys/types.h>

// Ends the process with "memory exhausted" through report_fatal.
[[noreturn]] void die_memory_exhausted(void);

// malloc that turns a 0-byte request into a 1-byte one; may return null.
void *malloc_nonzero(size_t size);
// calloc that turns a 0 count or size into 1 x 1; may return null. Library
// interface: neither program calls it (docs/kept-interfaces.md).
void *calloc_nonzero(size_t count, size_t size);

// max(size, 1) uninitialised bytes.
void *alloc_or_die(size_t size);
// Resizes `block` (or allocates when null) to max(size, 1) bytes.
void *realloc_or_die(void *block, size_t size);
// max(count * size, 1) bytes; an overflowing product dies with ENOMEM.
void *alloc_array_or_die(size_t count, size_t size);
// Grows an array of `*count` elements by about half, by at least
// `min_increase`, to at most `max_count` (negative: no limit); a null block
// starts a fresh array whose size request is the passed-in count. Stores the
// new count and returns the (moved) block.
void *grow_array_or_die(void *block, ptrdiff_t *count, ptrdiff_t min_increase, ptrdiff_t max_count,
                        ptrdiff_t element_size);
// Copy of a NUL-terminated text.
char *strdup_or_die(const char *text);

// Frees `block` (null is fine) and leaves errno as it was before the call,
// so a failure path can release memory and still report its own error.
void release_memory(void *block);
