// An access ACL as the kernel keeps it in system.posix_acl_access, for the
// tests and helpers that need one where no ACL tools are installed.
#pragma once

#include <stdint.h>
#include <sys/types.h>
#include <sys/xattr.h>

struct acl_entry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};

struct access_acl {
    uint32_t version;
    acl_entry entries[5];
};

static_assert(sizeof(access_acl) == 44, "the attribute has no padding");

enum : uint16_t { acl_user_obj = 0x01, acl_user = 0x02, acl_group_obj = 0x04, acl_mask = 0x10 };
enum : uint16_t { acl_other = 0x20 };

// The permissions of one ACL entry: read 4, write 2, execute 1.
struct acl_permissions {
    uint16_t owner;
    uint16_t named_user; // those of the one user the list names
    uint16_t group;
    uint16_t others;
};

// Gives `name`, following a link, the ACL `attribute` (the access list, or
// a directory's default one) of its owner, one named user `user`, its group,
// a mask that lets the named user's and the group's permissions through,
// and others. 0, or -1 with errno (ENOTSUP where the file system keeps none).
inline int set_acl(const char *name, const char *attribute, uid_t user,
                   const acl_permissions &perms)
{
    const uint32_t no_id = UINT32_MAX;
    const access_acl acl = {
        .version = 2,
        .entries = {{.tag = acl_user_obj, .perm = perms.owner, .id = no_id},
                    {.tag = acl_user, .perm = perms.named_user, .id = (uint32_t)user},
                    {.tag = acl_group_obj, .perm = perms.group, .id = no_id},
                    {.tag = acl_mask,
                     .perm = (uint16_t)(perms.group | perms.named_user),
                     .id = no_id},
                    {.tag = acl_other, .perm = perms.others, .id = no_id}},
    };
    return setxattr(name, attribute, &acl, sizeof acl, 0);
}

// set_acl of the access list: the group bits of the mode then show the
// mask.
inline int set_access_acl(const char *name, uid_t user, const acl_permissions &perms)
{
    return set_acl(name, "system.posix_acl_access", user, perms);
}
