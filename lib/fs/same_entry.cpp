#include "fs/same_entry.h"

#include "core/diagnostics.h"
#include "fs/file_names.h"
#include "text/quote.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace
{

// The status of the directory holding `name`'s final component; a parent
// that cannot be examined ends the program.
struct stat examine_parent(int dir_fd, const char *name)
{
    char *parent = parent_name(name);
    struct stat status;
    if (fstatat(dir_fd, parent, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        int error = errno;
        // The quoted copy is the message's: the name is released before
        // the end, which leaves nothing allocated that nobody holds.
        const char *quoted = quote_file_name(parent);
        free(parent);
        report_fatal(error, "%s", quoted);
    }
    free(parent);
    return status;
}

} // namespace

bool same_directory_entry(int dir_fd1, const char *name1, int dir_fd2, const char *name2)
{
    const char *component1 = final_component(name1);
    const char *component2 = final_component(name2);
    size_t length = trimmed_length(component1);
    if (length != trimmed_length(component2) || memcmp(component1, component2, length) != 0)
        return false;
    struct stat parent1 = examine_parent(dir_fd1, name1);
    struct stat parent2 = examine_parent(dir_fd2, name2);
    return same_inode(&parent1, &parent2);
}

bool same_inode(const struct stat *a, const struct stat *b)
{
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}
