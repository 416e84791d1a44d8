#include "copy/destination.h"

#include "core/alloc.h"

#include <string.h>

destination destination_at(const char *name, int dir_fd, const char *relative)
{
    return {.name = name, .dir_fd = dir_fd, .relative = *relative ? relative : "."};
}

char *name_beside(const destination *dest, const char *beside)
{
    size_t name_length = strlen(dest->name);
    size_t relative_length = strlen(dest->relative);
    // A "." that stands for the directory itself is not part of the name.
    bool trailing = relative_length <= name_length &&
                    strcmp(dest->name + name_length - relative_length, dest->relative) == 0;
    size_t leading = trailing ? name_length - relative_length : name_length;
    size_t beside_length = strlen(beside);
    char *full = static_cast<char *>(alloc_or_die(leading + beside_length + 1));
    memcpy(full, dest->name, leading);
    memcpy(full + leading, beside, beside_length + 1);
    return full;
}
