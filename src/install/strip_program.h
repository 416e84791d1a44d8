// Removing the symbol tables of an installed file by running the strip
// program (the run's strip_command) on it as a child process.
#pragma once

#include <signal.h>
#include <sys/types.h>

// Where the strip program works when not in install's own working
// directory: a private directory it enters through its handle (-1 for
// none: install's own working directory).
struct strip_workplace {
    int dir_fd;
};

// Runs `command` with the one argument `name` (./-x for a name -x
// starting with a minus sign, so that it is not read as an option), found
// through PATH when it has no slash, in this process's environment, and
// waits for it, with `file_mode_mask` as its file-creation mask (the files
// it makes beside `name` are out of other users' reach only through
// it). The program starts with the signal mask and actions install was
// started with (caller_signals.h). With a `workplace` the program runs in
// that directory, `name` being taken there, while its own name and PATH mean
// what they mean to install. True when it exited with status 0. Otherwise
// false after one diagnostic: "cannot run %s" (`command` "strip") or
// "cannot run strip program %s" when no child could be created, "waiting
// for strip" when the wait failed, and "strip process terminated
// abnormally" when the child was killed or exited with another status (127
// when it could not be executed).
bool run_strip_program(const char *command, const char *name, mode_t file_mode_mask,
                       const strip_workplace &workplace = {.dir_fd = -1});
