// Skipping a test whose tool or facility is missing, except under CI.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

// True when the suite runs under CI, which installs everything the suite
// needs: there a missing tool is a failure, not a reason to skip.
inline bool running_under_ci(void)
{
    const char *ci = getenv("CI");
    return ci && strcmp(ci, "true") == 0;
}

// Ends the current test: skipped with `reason`, or failed under CI.
#define SKIP_OR_FAIL(reason)                                                                       \
    do {                                                                                           \
        if (running_under_ci())                                                                    \
            FAIL() << "needed under CI: " << (reason);                                             \
        else                                                                                       \
            GTEST_SKIP() << (reason);                                                              \
    } while (0)
