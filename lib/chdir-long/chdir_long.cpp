#include "chdir-long/chdir_long.h"

#include "fs/opening.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

namespace
{

// The kernel's limit on a name handed to one system call.
const size_t piece_limit = PATH_MAX;

void cdb_init(cd_buf *cdb)
{
    cdb->cd_fd = AT_FDCWD;
}

// Opens `dir` relative to the directory reached so far and makes it the one
// reached. On failure the previous descriptor is closed too. 0 or -1.
// Path-only, so that like chdir it needs search permission alone: a
// directory that cannot be read is still entered.
int cdb_advance(cd_buf *cdb, const char *dir)
{
    int fd = openat_compat(cdb->cd_fd, dir, O_PATH | O_DIRECTORY | O_NOCTTY | O_NONBLOCK, 0);
    int error = errno;
    cdb_free(cdb);
    if (fd < 0) {
        errno = error;
        return -1;
    }
    cdb->cd_fd = fd;
    return 0;
}

// Opens the text up to `end`, which is cut there for the time of the call.
int cdb_advance_to(cd_buf *cdb, char *start, char *end)
{
    char kept = *end;
    *end = '\0';
    int result = cdb_advance(cdb, start);
    *end = kept;
    return result;
}

char *skip_slashes(char *p)
{
    while (*p == '/')
        p++;
    return p;
}

// Opens where the leading slashes of `dir` lead and returns the rest of the
// name, or null with errno. Two slashes name a network root "//host", which
// is opened whole; one or three and more mean the root directory.
char *start_walk(cd_buf *cdb, char *dir)
{
    size_t slashes = strspn(dir, "/");
    if (slashes == 0)
        return dir;
    if (slashes == 2) {
        char *end = strchr(dir + 2, '/');
        if (!end) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        if (cdb_advance_to(cdb, dir, end) != 0)
            return nullptr;
        return skip_slashes(end);
    }
    if (cdb_advance(cdb, "/") != 0)
        return nullptr;
    return dir + slashes;
}

// Leaves cdb->cd_fd open on `dir`, reached in pieces. 0, or -1 with errno
// and nothing open.
int walk_in_pieces(cd_buf *cdb, char *dir)
{
    char *rest = start_walk(cdb, dir);
    if (!rest)
        return -1;
    char *end = rest + strlen(rest);
    while ((size_t)(end - rest) >= piece_limit) {
        char *slash = (char *)memrchr(rest, '/', piece_limit);
        if (!slash) {
            cdb_free(cdb);
            errno = ENAMETOOLONG;
            return -1;
        }
        if (cdb_advance_to(cdb, rest, slash) != 0)
            return -1;
        rest = skip_slashes(slash);
    }
    if (*rest && cdb_advance(cdb, rest) != 0)
        return -1;
    return 0;
}

int enter_in_pieces(cd_buf *cdb, char *dir)
{
    if (walk_in_pieces(cdb, dir) != 0)
        return -1;
    int result = fchdir(cdb->cd_fd);
    cdb_free(cdb);
    return result;
}

} // namespace

void cdb_free(cd_buf *cdb)
{
    if (cdb->cd_fd >= 0) {
        int error = errno;
        close(cdb->cd_fd);
        errno = error;
    }
    cdb->cd_fd = AT_FDCWD;
}

int chdir_long(char *dir)
{
    if (chdir(dir) == 0)
        return 0;
    if (errno != ENAMETOOLONG)
        return -1;
    cd_buf cdb;
    cdb_init(&cdb);
    return enter_in_pieces(&cdb, dir);
}

int open_directory_long(char *dir)
{
    const int flags = O_PATH | O_DIRECTORY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    int fd = openat_above_stdio(AT_FDCWD, dir, flags);
    if (fd >= 0 || errno != ENAMETOOLONG)
        return fd;
    cd_buf cdb;
    cdb_init(&cdb);
    if (walk_in_pieces(&cdb, dir) != 0)
        return -1;
    // The pieces' descriptors were opened for the walk alone: the one
    // handed out keeps nothing across an exec and stays above the
    // standard streams.
    fd = openat_above_stdio(cdb.cd_fd, ".", flags);
    cdb_free(&cdb);
    return fd;
}
