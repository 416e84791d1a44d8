// Arithmetic on file names: byte strings ended by NUL whose only separator
// is the slash. Nothing here touches the file system.
#pragma once

#include <stddef.h>

// The final component of `name`: leading slashes are skipped, then the
// result starts after the last slash that is followed by a non-slash byte
// (or right after the leading slashes when there is none). Trailing slashes
// stay part of the component: "a/b/" gives "b/". An empty name, or one made
// only of slashes, gives the empty text at its end. Points into `name`.
const char *final_component(const char *name);
inline char *final_component(char *name)
{
    return const_cast<char *>(final_component(static_cast<const char *>(name)));
}

// Length of `component` without its trailing slashes, but never below 1 for
// a non-empty text: "b//" gives 1, "/" gives 1, the empty text gives 0.
size_t trimmed_length(const char *component);

// Newly allocated name of the directory holding `name`'s final component:
// the name up to that component, minus the slashes before it, keeping the
// leading slash of an absolute name. "a/b" and "a//b/" give "a", "/b" and
// "//b" give "/", "b" and "a/" give ".". The caller frees it; allocation
// failure ends the program with "memory exhausted".
char *parent_name(const char *name);

// Newly allocated `directory` joined with `name`: the directory up to the
// end of its trimmed final component (a name made only of slashes stays
// whole), then "/" when that component is non-empty and `name` does not
// begin with a slash, or "." when the component is empty and `name` begins
// with one, then `name`. "dir/" + "x" gives "dir/x", "/" + "x" gives "/x",
// "" + "x" gives "x", "" + "/x" gives "./x", "dir" + "/x" gives "dir/x".
// When `name_start` is not null it receives where `name` begins in the
// result. The caller frees it; allocation failure ends the program.
char *join_names(const char *directory, const char *name, char **name_start);

// True when `name` is non-empty and its last byte is a slash: such a name
// asks for a directory, whatever it resolves through.
bool ends_with_slash(const char *name);
