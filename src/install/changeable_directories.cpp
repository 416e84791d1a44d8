#include "install/changeable_directories.h"

#include "core/alloc.h"
#include "fs/file_names.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace
{

const char access_acl_attribute[] = "system.posix_acl_access";

// Whether `prefix`, not following a final link, is a directory that only
// the effective user and root can change; `passed_through` when the lookup
// goes on below it. One that cannot be examined is not.
bool unchangeable_directory(const char *prefix, bool passed_through)
{
    struct stat status;
    if (lstat(prefix, &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    // Others may add names to a sticky directory of the effective user's
    // or root's, but cannot move the one the lookup takes next unless it is
    // theirs, which its own check asks.
    if (passed_through && (status.st_mode & S_ISVTX))
        return status.st_uid == geteuid() || status.st_uid == 0;
    // A file system without extended attributes carries no list.
    ssize_t acl = lgetxattr(prefix, access_acl_attribute, nullptr, 0);
    if (acl < 0 && errno != ENODATA && errno != ENOTSUP)
        return false;
    return !changeable_by_others(status, acl >= 0);
}

} // namespace

bool changeable_by_others(const struct stat &status, bool has_acl)
{
    uid_t owner = status.st_uid;
    bool others_own = owner != geteuid() && owner != 0;
    return others_own || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || has_acl;
}

bool name_passes_changeable_directory(const char *name)
{
    size_t directory_length = static_cast<size_t>(final_component(name) - name);
    char *prefix = static_cast<char *>(alloc_or_die(directory_length + 2));
    strcpy(prefix, name[0] == '/' ? "/" : ".");
    // Each prefix ending at a component's last byte, in order, so that a
    // link among them is met unfollowed at its own prefix; the last one
    // holds the final component.
    size_t next = 0;
    bool changeable = false;
    for (;;) {
        while (next < directory_length && (name[next] == '/' || name[next + 1] != '/'))
            ++next;
        bool last = next >= directory_length;
        if (!unchangeable_directory(prefix, /*passed_through=*/!last)) {
            changeable = true;
            break;
        }
        if (last)
            break;
        memcpy(prefix, name, next + 1);
        prefix[next + 1] = '\0';
        ++next;
    }
    free(prefix);
    return changeable;
}
