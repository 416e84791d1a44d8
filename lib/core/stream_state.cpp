#include "core/stream_state.h"

#include <errno.h>
#include <stdio_ext.h>
#include <unistd.h>

// The C library's FILE is public in layout; only the read pointers, the
// pushed-back area and the known-offset field are touched here.
namespace
{

// Set while the stream reads from its pushed-back bytes.
const int stream_in_backup = 0x100;

bool reads_pushed_back_bytes(const FILE *stream)
{
    return (stream->_flags & stream_in_backup) != 0;
}

// Records that the descriptor now stands at `offset`.
void record_known_offset(FILE *stream, off_t offset)
{
    stream->_offset = offset;
    stream->_flags &= ~_IO_EOF_SEEN;
}

bool holds_buffered_data(const FILE *stream)
{
    return stream->_IO_read_end != stream->_IO_read_ptr ||
           stream->_IO_write_ptr != stream->_IO_write_base || reads_pushed_back_bytes(stream);
}

} // namespace

size_t buffered_input_count(FILE *stream)
{
    if (__fwriting(stream) && !__freading(stream))
        return 0;
    size_t count = (size_t)(stream->_IO_read_end - stream->_IO_read_ptr);
    if (reads_pushed_back_bytes(stream))
        count += (size_t)(stream->_IO_save_end - stream->_IO_save_base);
    return count;
}

int seek_stream(FILE *stream, off_t offset, int whence)
{
    if (holds_buffered_data(stream))
        return fseeko(stream, offset, whence);
    off_t position = lseek(fileno(stream), offset, whence);
    if (position == -1)
        return -1;
    record_known_offset(stream, position);
    return 0;
}

int flush_stream(FILE *stream)
{
    if (!stream || !__freading(stream))
        return fflush(stream);
    off_t position = ftello(stream);
    if (position == -1) {
        errno = EBADF;
        return -1;
    }
    // Discarding the read-ahead also drops any pushed-back bytes.
    __fpurge(stream);
    if (lseek(fileno(stream), position, SEEK_SET) == -1)
        return -1;
    record_known_offset(stream, position);
    return 0;
}
