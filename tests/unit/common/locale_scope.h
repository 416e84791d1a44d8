// One locale for every category for the length of one test.
#pragma once

#include "core/user_locale.h"

#include <gtest/gtest.h>

#include <locale.h>

// Selects `name` for every category for one test, and the C locale after.
// The user's locale is selected first, so that the library's first need of
// a locale does not select it over `name`.
struct locale_scope {
    bool selected;
    explicit locale_scope(const char *name)
        : selected((select_user_locale(), setlocale(LC_ALL, name) != nullptr))
    {
    }
    ~locale_scope()
    {
        setlocale(LC_ALL, "C");
    }
};

// Selects the locale `name` for the rest of the enclosing block, or skips
// the test when the machine lacks it.
#define SELECT_LOCALE(name)                                                                        \
    locale_scope scope(name);                                                                      \
    if (!scope.selected)                                                                           \
    GTEST_SKIP() << "locale " << (name) << " is not installed"
