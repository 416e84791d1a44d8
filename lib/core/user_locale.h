// The user's locale, selected when something first depends on it: a run
// that never quotes a name, prints a message or compares by collation never
// pays for loading it.
#pragma once

#include <assert.h>

// Selects the locale of the environment for all categories the first time
// it is called; later calls do nothing. Every function whose result depends
// on the locale calls it before its first locale-dependent step. Leaves
// errno as it found it.
void select_user_locale(void);

// True once select_user_locale has run.
bool user_locale_selected(void);

// Placed just before each call into the platform whose result depends on the
// locale: in the checking builds it aborts when no selection came first, so
// a path that skips select_user_locale cannot go unnoticed.
inline void expect_user_locale_selected(void)
{
    assert(user_locale_selected() && "the user's locale is selected first");
}
