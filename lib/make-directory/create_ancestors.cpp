#include "make-directory/create_ancestors.h"

#include "fs/opening.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

namespace
{

bool is_text(const char *start, const char *end, const char *text)
{
    size_t length = strlen(text);
    return (size_t)(end - start) == length && memcmp(start, text, length) == 0;
}

// Makes and enters the component from `start` to the slash at `slash`: 0,
// -1 (the name then stays cut at `slash`), or -2 in a parent whose child
// does the work.
int enter_component(char *name, char *start, char *slash, savewd *wd, ancestor_maker *make_ancestor,
                    void *data, ancestors_walk *walk)
{
    *slash = '\0';
    int make_error = 0;
    if (strcmp(start, "..") != 0 && make_ancestor(name, start, data) != 0)
        make_error = errno;
    // Saved first, so that where saving hands the work to a child, the
    // child meets what entering the component finds.
    if (savewd_save(wd)) {
        *slash = '/';
        return -2;
    }
    walk_spot entered;
    if (walk_trusted(&walk->reached, start, /*options=*/0, &entered, &walk->refusal) != 0) {
        if (walk->refusal.kind == not_refused && errno == ENOENT && make_error)
            errno = make_error;
        spell_refusal_from(&walk->refusal, name, start - name);
        return -1;
    }
    int result = savewd_enter(wd, entered.fd);
    close_keeping_errno(entered.fd);
    if (result == -1)
        return -1;
    walk->reached = {.fd = AT_FDCWD,
                     .status_known = entered.status_known,
                     .status = entered.status,
                     .steered = entered.steered,
                     .link_owner = entered.link_owner};
    *slash = '/';
    return result;
}

} // namespace

ancestors_walk start_ancestors_walk()
{
    return {.reached = working_directory_spot(), .refusal = {.kind = not_refused, .name = nullptr}};
}

ptrdiff_t create_ancestors(char *name, savewd *wd, ancestor_maker *make_ancestor, void *data,
                           ancestors_walk *walk)
{
    char *start = name;
    char *p = name + strspn(name, "/");
    for (;;) {
        p += strcspn(p, "/");
        if (!*p)
            break;
        char *slash = p;
        p += strspn(p, "/");
        if (!*p)
            break;
        if (!is_text(start, slash, ".")) {
            int result = enter_component(name, start, slash, wd, make_ancestor, data, walk);
            if (result != 0)
                return result;
        }
        start = p;
    }
    return start - name;
}
