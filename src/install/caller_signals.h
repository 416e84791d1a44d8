// The signal state install was started with, and what install changes of
// it so that the caller's environment never costs an old file: a file-size
// limit fails a write instead of ending the run, and a broken pipe on
// standard output waits until the file being replaced is in place again.
// A program install starts gets the caller's state back.
#pragma once

#include <signal.h>

// Remembers the caller's signal mask, then ignores the file-size signal,
// so that a write beyond an inherited limit fails with EFBIG and is
// handled as a full file system is; remembers whether that signal had its
// default action. Called once, first thing in main.
void take_caller_signals(void);

// The mask install was started with: the one a child starts with, free of
// every signal install holds for itself.
const sigset_t &caller_signal_mask(void);

// The signals whose default action install changed: a child gets the
// default back for each (the file-size signal, unless the caller already
// ignored it).
const sigset_t &caller_default_signals(void);

// Holds the broken-pipe signal, saving the mask before into *saved: a
// write to a standard output whose reader left then fails with EPIPE and
// the signal waits. Where holding fails, the run goes on without.
void hold_broken_pipe(sigset_t *saved);

// Puts back the mask `saved`: a broken-pipe signal held meanwhile takes
// effect now, and ends the run as it would have ended at the write.
void release_broken_pipe(const sigset_t &saved);
