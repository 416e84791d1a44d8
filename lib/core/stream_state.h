// Queries and repositioning of standard I/O streams that the exit-time
// routines need beyond what stdio offers.
#pragma once

#include <stdio.h>
#include <sys/types.h>

// Bytes the stream has read ahead and not yet handed out, pushed-back bytes
// included; 0 for a stream in writing mode.
size_t buffered_input_count(FILE *stream);

// Like fseeko, but when nothing is buffered the descriptor is moved directly
// and the stream told its new offset (clearing end of file). 0 or -1.
int seek_stream(FILE *stream, off_t offset, int whence);

// Output stream (or null): fflush. Input stream: discard what was read ahead
// and move the descriptor back to the logical position, so a process sharing
// the descriptor goes on exactly where this one stopped. 0 or -1 with errno.
int flush_stream(FILE *stream);
