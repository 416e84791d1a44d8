// The install program: copies files to their destinations while setting
// their mode, owner and group, or makes directories.
#include "copy/copy_options.h"
#include "core/alloc.h"
#include "core/close_streams.h"
#include "core/diagnostics.h"
#include "install/command_line.h"

#include <locale.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace
{

// Each copy takes its transfer buffer anew; left to itself the allocator
// maps and unmaps a block of that size for every file, two system calls
// and a round of page faults each time. Kept in the heap, it is reused.
void keep_transfer_buffers_in_the_heap(void)
{
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 2 << 20);
#endif
}

} // namespace

int main(int argc, char **argv)
{
    keep_transfer_buffers_in_the_heap();
    record_display_name(argv[0]);
    setlocale(LC_ALL, "");
    if (atexit(close_standard_input) != 0)
        die_memory_exhausted();
    // Lives until the process ends, with the tables it comes to hold.
    static cp_options options;
    init_copy_options(&options);
    // Every mode install gives is then exactly the one asked for.
    umask(0);

    resolved_command command;
    resolve_command_line(argc, argv, &options, &command);
    return run_resolved_command(&command, &options);
}
