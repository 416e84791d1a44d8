// The locale the whole-program benchmarks measure in: C.UTF-8, which the
// programs under test and their baselines then load whenever they select
// the user's locale.
#pragma once

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>

// Sets LC_ALL=C.UTF-8 for every program the benchmark starts. When the
// machine lacks that locale it says so, and the figures are for the C
// locale.
inline void measure_in_c_utf8(void)
{
    const char name[] = "C.UTF-8";
    // newlocale leaves this process's own locale alone.
    locale_t probe = newlocale(LC_ALL_MASK, name, nullptr);
    if (!probe) {
        fprintf(stderr, "the locale %s is not installed: measuring in the C locale\n", name);
        return;
    }
    freelocale(probe);
    if (setenv("LC_ALL", name, 1) != 0)
        perror("setenv");
}
