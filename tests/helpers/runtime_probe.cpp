// Drives the shared runtime as a program would, for the command-line tests.
// usage: runtime_probe output|input ACTION...
//   output / input   which exit-time routine to register
//   write TEXT       writes TEXT to standard output
//   read N           consumes N bytes of standard input through stdio
//   report S E TEXT  report_error with status S, error number E
//   overflow         asks alloc_array_or_die for more than memory can hold
//   name             prints display_name and the platform's program name
#include "core/alloc.h"
#include "core/close_streams.h"
#include "core/diagnostics.h"
#include "core/progname.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

int run_action(char **args)
{
    const char *action = args[0];
    if (strcmp(action, "write") == 0 && args[1]) {
        fputs(args[1], stdout);
        return 2;
    }
    if (strcmp(action, "read") == 0 && args[1]) {
        for (long n = atol(args[1]); n > 0 && getchar() != EOF; --n)
            continue;
        return 2;
    }
    if (strcmp(action, "report") == 0 && args[1] && args[2] && args[3]) {
        report_error(atoi(args[1]), atoi(args[2]), "%s", args[3]);
        return 4;
    }
    if (strcmp(action, "overflow") == 0) {
        alloc_array_or_die(SIZE_MAX / 2, 3);
        return 1;
    }
    if (strcmp(action, "name") == 0) {
        printf("%s|%s\n", display_name, getprogname());
        return 1;
    }
    fprintf(stderr, "runtime_probe: bad action %s\n", action);
    exit(99);
}

} // namespace

int main(int argc, char **argv)
{
    record_display_name(argc > 0 ? argv[0] : nullptr);
    if (argc < 2) {
        // Started without any argument vector (the kernel may supply an
        // empty argv[0]): show what the names became.
        static char *name_only[] = {const_cast<char *>("name"), nullptr};
        atexit(close_standard_output);
        run_action(name_only);
        return 0;
    }
    atexit(strcmp(argv[1], "input") == 0 ? close_standard_input : close_standard_output);
    for (char **args = argv + 2; *args;)
        args += run_action(args);
    return 0;
}
