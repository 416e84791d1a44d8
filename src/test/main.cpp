// The test program: evaluates the conditional expression given as its
// arguments and answers only by its exit status.
#include "core/alloc.h"
#include "core/close_streams.h"
#include "core/diagnostics.h"
#include "test/nesting_stack.h"
#include "test/syntax_errors.h"

#include <stdlib.h>

int main(int argc, char **argv)
{
    record_display_name(argv[0]);
    failure_status = syntax_error_status;
    if (atexit(close_standard_output) != 0)
        die_memory_exhausted();
    return evaluate_with_room_for_nesting(argc, argv);
}
