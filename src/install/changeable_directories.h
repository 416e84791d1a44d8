// Whether a name resolves only through directories that no user but this
// process's own (and root) can change: where that fails, another user may
// swap what the name leads to between two lookups of it.
#pragma once

#include <sys/stat.h>

// Whether the directory whose status is `status` can be changed by a user
// other than the effective one and root: it belongs to such a user, or
// its group or others may write it, or `has_acl` (it carries an
// access-control list).
bool changeable_by_others(const struct stat &status, bool has_acl);

// Whether the lookup of `name` from the working directory (a relative
// name) or the root (an absolute one) passes through a directory that
// changeable_by_others, or through a symbolic link, or through a directory
// that cannot be examined: the start and every directory component up to
// the one holding the final component, which is held to the whole rule. A
// sticky directory of the effective user's or root's passed through on the
// way counts as unchangeable: others cannot move the entries it holds that
// are not theirs. Only examines; "a" looks at "." and "/a/b" at "/" and
// "/a".
bool name_passes_changeable_directory(const char *name);
