// Signal sets and masks for the tests of code that holds signals while it
// works and hands a mask of its own to a child.
#pragma once

#include <initializer_list>
#include <signal.h>

// The set of `signals`.
inline sigset_t signal_set(std::initializer_list<int> signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : signals)
        sigaddset(&set, signal);
    return set;
}

// The signal mask now.
inline sigset_t current_mask()
{
    sigset_t mask;
    sigemptyset(&mask);
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}

// Whether the two sets hold the same signals.
inline bool same_mask(const sigset_t &a, const sigset_t &b)
{
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&a, signal) != sigismember(&b, signal))
            return false;
    return true;
}
