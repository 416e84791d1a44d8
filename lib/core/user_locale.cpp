#include "core/user_locale.h"

#include <errno.h>
#include <locale.h>

namespace
{

bool selected = false;

} // namespace

void select_user_locale(void)
{
    if (selected)
        return;
    // Loading the locale probes files that may be missing; callers such as
    // the quoting of a name for a message pass errno on untouched.
    int saved_errno = errno;
    setlocale(LC_ALL, "");
    selected = true;
    errno = saved_errno;
}

bool user_locale_selected(void)
{
    return selected;
}
