#include "install/caller_signals.h"

#include <stddef.h>

namespace
{

sigset_t started_mask;
sigset_t changed_from_default;

} // namespace

void take_caller_signals(void)
{
    sigemptyset(&changed_from_default);
    if (sigprocmask(SIG_SETMASK, nullptr, &started_mask) != 0)
        sigemptyset(&started_mask);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before;
    // Where it cannot be ignored, a limit ends the run as it always did.
    if (sigaction(SIGXFSZ, &ignore, &before) == 0 && before.sa_handler == SIG_DFL)
        sigaddset(&changed_from_default, SIGXFSZ);
}

const sigset_t &caller_signal_mask(void)
{
    return started_mask;
}

const sigset_t &caller_default_signals(void)
{
    return changed_from_default;
}

void hold_broken_pipe(sigset_t *saved)
{
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGPIPE);
    if (sigprocmask(SIG_BLOCK, &held, saved) != 0)
        sigprocmask(SIG_SETMASK, nullptr, saved);
}

void release_broken_pipe(const sigset_t &saved)
{
    // A mask that cannot be put back keeps the signal held: the failed
    // writes still give the run its write error at the end.
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}
