// Exit-time closing of the standard streams: a write that was lost on the
// way out becomes a diagnostic and failure_status instead of silent success.
#pragma once

#include <stdio.h>

// fclose, made to fail when the flush before it failed. 0 or EOF with errno.
int flush_and_close(FILE *stream);

// Closes `stream` and fails (EOF) when it had an error or the close failed;
// errno is then the reason, or 0 when the only problem was an earlier error.
// A never-opened, never-written stream closes silently.
int close_stream_strict(FILE *stream);

// Exit-time routine: closes standard output ("write error" and
// failure_status on failure) and then standard error.
void close_standard_output(void);

// Exit-time routine: gives unread buffered input back to a seekable standard
// input, closes it ("error closing file" on failure), then closes the outputs.
void close_standard_input(void);
