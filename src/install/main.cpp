// The install program: copies files to their destinations while setting
// their mode, owner and group, or makes directories.
#include "copy/copy_engine.h"
#include "core/alloc.h"
#include "core/close_streams.h"
#include "core/diagnostics.h"
#include "install/caller_signals.h"
#include "install/command_line.h"
#include "install/install_run.h"
#include "install/run_operands.h"

#include <stdlib.h>
#include <sys/stat.h>

int main(int argc, char **argv)
{
    // Before anything can write a file or start a program.
    take_caller_signals();
    record_display_name(argv[0]);
    if (atexit(close_standard_input) != 0)
        die_memory_exhausted();
    // The run's one record; it lives until the process ends, with the
    // tables it comes to hold.
    static constinit install_run run = {};
    start_copy_engine(&run.copy);
    // Every mode install gives is then exactly the one asked for. A
    // program it starts (the strip program) makes files of its own, under
    // names other users may reach: it gets the caller's mask back, never
    // one that lets others write.
    run.settings.child_umask = umask(0) | S_IWGRP | S_IWOTH;

    resolve_command_line(argc, argv, &run);
    return run_operands(&run);
}
