// Kept apart from the backup code: a test that defines both functions
// replaces this file at link time and can make a backup run out of memory.
#include "copy/backup_scan.h"

#include <stdlib.h>

void *backup_name_alloc(size_t size)
{
    return malloc(size);
}

void *backup_name_realloc(void *block, size_t size)
{
    return realloc(block, size);
}
