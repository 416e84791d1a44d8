// Gives a file an access ACL that grants one more user the permissions
// given, beside those of its mode; the mask lets them through, so the
// group bits of the mode then show them too.
// usage: grant_acl NAME UID PERMISSIONS (one octal digit, as 7 for rwx)
#include "access_acl.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace
{

bool parse_number(const char *text, int base, unsigned long most, unsigned long *value)
{
    char *end;
    errno = 0;
    *value = strtoul(text, &end, base);
    return errno == 0 && *text && !*end && *value <= most;
}

} // namespace

int main(int argc, char **argv)
{
    unsigned long uid, perms;
    if (argc != 4 || !parse_number(argv[2], 10, UINT32_MAX - 1, &uid) ||
        !parse_number(argv[3], 8, 7, &perms)) {
        fputs("usage: grant_acl NAME UID PERMISSIONS (one octal digit)\n", stderr);
        return 99;
    }
    struct stat status;
    if (stat(argv[1], &status) != 0) {
        perror("grant_acl");
        return 98;
    }
    const acl_permissions granted = {.owner = (uint16_t)((status.st_mode >> 6) & 7),
                                     .named_user = (uint16_t)perms,
                                     .group = (uint16_t)((status.st_mode >> 3) & 7),
                                     .others = (uint16_t)(status.st_mode & 7)};
    if (set_access_acl(argv[1], (uid_t)uid, granted) != 0) {
        perror("grant_acl");
        return errno == ENOTSUP ? 97 : 98;
    }
    return 0;
}
