#include "copy/transfer_memory.h"

#include <malloc.h>

void keep_transfer_buffers_in_the_heap(void)
{
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    // Above the largest buffer a copy asks for, and with room to keep one
    // freed buffer without handing it back.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 2 << 20);
#endif
}
