/*
 * Walks a writable name with two pointers, one at the start of the current component and one
 * searching ahead for the next slash. Each component known not to be the last is cut off in place,
 * made, entered and joined again, so later components are relative to the directory just entered.
 */
#include "make-directory/create_ancestors.h"

#include <errno.h>
#include <string.h>

namespace
{

bool is_text(const char *start, const char *end, const char *text)
{
    size_t length = strlen(text);
    return (size_t)(end - start) == length && memcmp(start, text, length) == 0;
}

// Makes and enters the component from `start` to the slash at `slash`. The
// result is savewd_chdir's; on -1 the name stays cut at `slash`.
int enter_component(char *name, char *start, char *slash, savewd *wd, ancestor_maker *make_ancestor,
                    void *data)
{
    *slash = '\0';
    int make_error = 0;
    if (strcmp(start, "..") != 0 && make_ancestor(name, start, data) != 0)
        make_error = errno;
    int result = savewd_chdir(wd, start, /*options=*/0, /*outcome=*/nullptr);
    if (result == -1) {
        // A failed making is not fatal by itself, since the ancestor may exist; its error matters
        // only when entering finds nothing.
        if (errno == ENOENT && make_error)
            errno = make_error;
        return -1;
    }
    *slash = '/';
    return result;
}

} // namespace

ptrdiff_t create_ancestors(char *name, savewd *wd, ancestor_maker *make_ancestor, void *data)
{
    char *start = name;
    char *p = name + strspn(name, "/");
    for (;;) {
        p += strcspn(p, "/");
        if (!*p)
            break;
        char *slash = p;
        p += strspn(p, "/");
        // Only slashes followed this component, so it is the last: "a/./b/" returns 4, the offset
        // of "b/".
        if (!*p)
            break;
        if (!is_text(start, slash, ".")) {
            int result = enter_component(name, start, slash, wd, make_ancestor, data);
            if (result != 0)
                return result;
        }
        start = p;
    }
    return start - name;
}
