// Kept apart from the table itself: a test that defines both functions
// replaces this file at link time and can make the table run out of memory.
#include "hash-table/entry_table.h"

#include <stdlib.h>

void *entry_table_alloc(size_t size)
{
    return malloc(size);
}

void *entry_table_alloc_zeroed(size_t count, size_t size)
{
    return calloc(count, size);
}
