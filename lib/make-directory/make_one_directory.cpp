/*
 * Makes a single directory, first cutting trailing slashes from a private copy because the
 * caller's name is const. A name ending in "." or ".." is never passed to mkdir but answered with
 * an error.
 */
#include "make-directory/make_one_directory.h"

#include "fs/file_names.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace
{

// Cuts the trailing slashes of the last component; a name made only of
// slashes keeps one.
void drop_trailing_slashes(char *name)
{
    size_t length = strlen(name);
    while (length > 1 && name[length - 1] == '/')
        length--;
    name[length] = '\0';
}

bool names_dot_or_dot_dot(const char *name)
{
    const char *last = final_component(name);
    return strcmp(last, ".") == 0 || strcmp(last, "..") == 0;
}

int make_or_refuse(const char *name, mode_t mode)
{
    if (names_dot_or_dot_dot(name)) {
        struct stat st;
        // EOVERFLOW also means the directory exists, only its status does not fit; other errors of
        // stat are passed on.
        if (stat(name, &st) == 0 || errno == EOVERFLOW)
            errno = EEXIST;
        return -1;
    }
    return mkdir(name, mode);
}

} // namespace

int make_one_directory(const char *name, mode_t mode)
{
    size_t length = strlen(name);
    // Testing for length 0 first keeps the index from wrapping on an empty name.
    if (length == 0 || name[length - 1] != '/')
        return make_or_refuse(name, mode);
    char *copy = strdup(name);
    if (!copy) {
        errno = ENOMEM;
        return -1;
    }
    drop_trailing_slashes(copy);
    int result = make_or_refuse(copy, mode);
    int error = errno;
    free(copy);
    errno = error;
    return result;
}
