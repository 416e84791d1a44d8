// Gives a file an access ACL that grants one more user the permissions
// given, beside those of its mode; the mask lets them through, so the
// group bits of the mode then show them too.
// usage: grant_acl NAME UID PERMISSIONS (one octal digit, as 7 for rwx);
// with --default, a directory's default ACL, whose owner entry is given
// too.
#include "access_acl.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

int usage()
{
    fputs("usage: grant_acl NAME UID PERMISSIONS\n"
          "       grant_acl --default DIRECTORY UID PERMISSIONS OWNER_PERMISSIONS\n"
          "(permissions as one octal digit)\n",
          stderr);
    return 99;
}

// The list a directory passes on to what is made in it, with an owner
// entry of its own: what the directory's mode says of its owner does not
// decide what new entries get.
int grant_default(char **argv)
{
    unsigned long uid, perms, owner;
    if (!parse_number(argv[1], 10, UINT32_MAX - 1, &uid) || !parse_number(argv[2], 8, 7, &perms) ||
        !parse_number(argv[3], 8, 7, &owner))
        return usage();
    const acl_permissions granted = {.owner = (uint16_t)owner,
                                     .named_user = (uint16_t)perms,
                                     .group = (uint16_t)perms,
                                     .others = (uint16_t)perms};
    if (set_acl(argv[0], "system.posix_acl_default", (uid_t)uid, granted) != 0) {
        perror("grant_acl");
        return errno == ENOTSUP ? 97 : 98;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 6 && strcmp(argv[1], "--default") == 0)
        return grant_default(argv + 2);
    unsigned long uid, perms;
    if (argc != 4 || !parse_number(argv[2], 10, UINT32_MAX - 1, &uid) ||
        !parse_number(argv[3], 8, 7, &perms))
        return usage();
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
