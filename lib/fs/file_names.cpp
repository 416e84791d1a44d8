/*
 * Splits and joins slash-separated names by scanning bytes. Both parent_name and join_names find
 * the last component through final_component and subtract pointers to get the directory's length.
 * Their results are fresh allocations, so the inputs stay untouched.
 */
#include "fs/file_names.h"

#include "core/alloc.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

const char *final_component(const char *name)
{
    while (*name == '/')
        name++;
    const char *component = name;
    bool after_slash = false;
    for (const char *p = name; *p; p++) {
        if (*p == '/') {
            after_slash = true;
        } else if (after_slash) {
            // Moving only on a non-slash byte keeps trailing slashes from starting a component:
            // "a/b/" stays at "b/".
            component = p;
            after_slash = false;
        }
    }
    return component;
}

size_t trimmed_length(const char *component)
{
    size_t length = strlen(component);
    while (length > 1 && component[length - 1] == '/')
        length--;
    return length;
}

namespace
{

// A new NUL-terminated copy of the first `length` bytes of `text`.
char *copy_prefix(const char *text, size_t length)
{
    char *copy = static_cast<char *>(alloc_or_die(length + 1));
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

} // namespace

char *parent_name(const char *name)
{
    size_t length = final_component(name) - name;
    size_t kept_root = name[0] == '/' ? 1 : 0;
    // Stopping at kept_root saves the root slash: "//b" shrinks from 2 to 1, giving "/".
    while (length > kept_root && name[length - 1] == '/')
        length--;
    if (length == 0)
        return copy_prefix(".", 1);
    return copy_prefix(name, length);
}

char *join_names(const char *directory, const char *name, char **name_start)
{
    const char *component = final_component(directory);
    // For "a/b//" this is 2 + 1 = 3, which drops the trailing slashes.
    size_t directory_length = component - directory + trimmed_length(component);
    const char *separator = "";
    // Without the ".", an empty directory joined with "/x" would become the absolute "/x"; "/"
    // with "/x" gives "/./x".
    if (*component != '\0' && name[0] != '/')
        separator = "/";
    else if (*component == '\0' && name[0] == '/')
        separator = ".";
    size_t separator_length = strlen(separator);
    size_t name_length = strlen(name);

    char *joined =
        static_cast<char *>(alloc_or_die(directory_length + separator_length + name_length + 1));
    memcpy(joined, directory, directory_length);
    memcpy(joined + directory_length, separator, separator_length);
    char *start = joined + directory_length + separator_length;
    // The extra byte copied is the terminating NUL.
    memcpy(start, name, name_length + 1);
    if (name_start)
        *name_start = start;
    return joined;
}

bool ends_with_slash(const char *name)
{
    size_t length = strlen(name);
    return length > 0 && name[length - 1] == '/';
}
