/*
 * Closes streams so that a write error noticed at any stage is still reported. State is read from
 * the stream before closing, as it cannot be used afterwards, and the two standard-stream
 * functions turn failures into failure_status through _exit.
 */
#include "core/close_streams.h"

#include "core/diagnostics.h"
#include "core/stream_state.h"

#include <errno.h>
#include <stdio_ext.h>
#include <unistd.h>

namespace
{

// An input stream on a pipe or terminal has nothing to give back, and
// flushing it would only fail.
bool reads_unseekable(FILE *stream)
{
    return __freading(stream) && lseek(fileno(stream), 0, SEEK_CUR) == -1;
}

} // namespace

int flush_and_close(FILE *stream)
{
    // A stream without a descriptor has a negative fileno and skips the flush.
    if (fileno(stream) >= 0 && !reads_unseekable(stream) && flush_stream(stream) != 0) {
        int saved = errno;
        int result = fclose(stream);
        if (saved == 0)
            return result;
        errno = saved;
        return EOF;
    }
    return fclose(stream);
}

int close_stream_strict(FILE *stream)
{
    bool output_pending = __fpending(stream) != 0;
    bool had_error = ferror(stream) != 0;
    bool close_failed = flush_and_close(stream) != 0;

    // The cause of an earlier error is no longer known, so errno becomes 0 unless closing itself
    // failed.
    if (had_error) {
        if (!close_failed)
            errno = 0;
        return EOF;
    }
    // EBADF with nothing pending means the descriptor was already closed and no output was lost,
    // so it passes.
    if (close_failed && (errno != EBADF || output_pending))
        return EOF;
    return 0;
}

void close_standard_output(void)
{
    if (close_stream_strict(stdout) != 0) {
        report_error(0, errno, "%s", "write error");
        _exit(failure_status);
    }
    if (close_stream_strict(stderr) != 0)
        _exit(failure_status);
}

void close_standard_input(void)
{
    bool failed = false;
    if (buffered_input_count(stdin) != 0 && seek_stream(stdin, 0, SEEK_CUR) == 0 &&
        flush_stream(stdin) != 0)
        failed = true;
    if (close_stream_strict(stdin) != 0)
        failed = true;
    if (failed)
        report_error(0, errno, "%s", "error closing file");
    // Runs even after an input failure, so pending output is still written; the message above must
    // precede it because stderr is closed here.
    close_standard_output();
    if (failed)
        _exit(failure_status);
}
