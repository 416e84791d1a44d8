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

const char invalid_user_format[] = "invalid user %s";
const char invalid_group_format[] = "invalid group %s";

// The numeric form of an owner or group, when it fits an id.
bool parse_id_number(const char *text, uint64_t *id)
{
    uint64_t value;
    if (!parse_unsigned_id(text, &value) || value > largest_id)
        return false;
    *id = value;
    return true;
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

uid_t resolve_owner(const char *owner)
{
    uint64_t id = 0;
    const passwd *user = getpwnam(owner);
    if (user)
        id = user->pw_uid;
    else if (!parse_id_number(owner, &id))
        report_error(1, 0, invalid_user_format, quote_file_name(owner));
    endpwent();
    return static_cast<uid_t>(id);
}

gid_t resolve_group(const char *group)
{
    uint64_t id = 0;
    const struct group *entry = getgrnam(group);
    if (entry)
        id = entry->gr_gid;
    else if (!parse_id_number(group, &id))
        report_error(1, 0, invalid_group_format, quote_file_name(group));
    endgrent();
    return static_cast<gid_t>(id);
}
