// How the process's allocator is to treat the copy's transfer buffers.
#pragma once

// Each copy takes its transfer buffer anew. Left to itself the C library's
// allocator maps and unmaps a block of that size for every file: two
// system calls and a round of page faults each time. Called once at
// start-up, this keeps such blocks in the heap, where the next copy finds
// the memory again. Does nothing where the allocator has no such setting.
void keep_transfer_buffers_in_the_heap(void);
