#include "install/owner_lookup.h"

#include "core/diagnostics.h"
#include "text/quote.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// The largest id the system's 32-bit ids can hold.
const uint64_t largest_id = 4294967295u;

// The id a database entry gave (`found`), else the number `text` spells
// when it fits an id; anything else ends the run with `invalid_format`
// ("invalid user %s" or "invalid group %s").
uint64_t entry_or_number(bool found, uint64_t entry_id, const char *text,
                         const char *invalid_format)
{
    if (found)
        return entry_id;
    uint64_t value = 0;
    if (!parse_unsigned_id(text, &value) || value > largest_id)
        report_fatal(0, invalid_format, quote_file_name(text));
    return value;
}

} // namespace

bool parse_unsigned_id(const char *text, uint64_t *value)
{
    text += strspn(text, " \t\n\v\f\r");
    // Only a sign-free or plus-signed digit run may start the number: the
    // conversion below would otherwise skip the locale's other blanks.
    const char *digits = *text == '+' ? text + 1 : text;
    if (*digits < '0' || *digits > '9')
        return false;
    char *end;
    errno = 0;
    unsigned long long number = strtoull(text, &end, 0);
    if (end == text || errno == ERANGE || *end != '\0')
        return false;
    *value = number;
    return true;
}

uid_t resolve_owner_or_die(const char *owner)
{
    const passwd *user = getpwnam(owner);
    uint64_t id = entry_or_number(user, user ? user->pw_uid : 0, owner, "invalid user %s");
    endpwent();
    return static_cast<uid_t>(id);
}

gid_t resolve_group_or_die(const char *group)
{
    const struct group *entry = getgrnam(group);
    uint64_t id = entry_or_number(entry, entry ? entry->gr_gid : 0, group, "invalid group %s");
    endgrent();
    return static_cast<gid_t>(id);
}
