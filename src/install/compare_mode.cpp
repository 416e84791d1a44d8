#include "install/compare_mode.h"

#include "fs/full_io.h"
#include "fs/opening.h"
#include "install/settings.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const ptrdiff_t compare_block_size = 4096;

// Kept for the whole run so that comparing never allocates.
char source_block[compare_block_size];
char dest_block[compare_block_size];

const mode_t special_bits = S_ISUID | S_ISGID | S_ISVTX;

// A regular file that installing as it is would give no special bit.
bool is_plain_regular_file(const struct stat *status)
{
    return S_ISREG(status->st_mode) && (status->st_mode & special_bits) == 0;
}

// Whether `actual` is the id installing would leave: `wanted` when it is
// set, else the process's real id as read by `real_id`; an unreadable real
// id matches nothing.
template <typename id_type>
bool id_matches(id_type actual, id_type wanted, id_type (*real_id)(void))
{
    const id_type unset = static_cast<id_type>(-1);
    if (wanted != unset) {
        return actual == wanted;
    }
    errno = 0;
    id_type real = real_id();
    if (real == unset && errno != 0) {
        return false;
    }
    return actual == real;
}

// Whether the destination already has every attribute installing would
// give it, judged from the two statuses alone.
bool attributes_match(const struct stat *source, const struct stat *dest)
{
    return is_plain_regular_file(source) && is_plain_regular_file(dest) &&
           source->st_size == dest->st_size && (dest->st_mode & 07777) == settings.installed_mode &&
           id_matches<uid_t>(dest->st_uid, settings.wanted_uid, getuid) &&
           id_matches<gid_t>(dest->st_gid, settings.wanted_gid, getgid);
}

// Reads the next block of `fd` into `block`: its length, or -1 when the
// read failed (a short block at end of file is not a failure).
ptrdiff_t read_block(int fd, char *block)
{
    ptrdiff_t got = read_fully(fd, block, compare_block_size);
    if (got < compare_block_size && errno != 0) {
        return -1;
    }
    return got;
}

} // namespace

bool contents_match(int source_fd, int dest_fd)
{
    for (;;) {
        ptrdiff_t source_length = read_block(source_fd, source_block);
        // An unreadable source is never taken as equal: the copy that
        // follows reports the error.
        if (source_length < 0) {
            return false;
        }
        if (source_length == 0) {
            return true;
        }
        ptrdiff_t dest_length = read_block(dest_fd, dest_block);
        if (dest_length != source_length ||
            memcmp(source_block, dest_block, static_cast<size_t>(source_length)) != 0) {
            return false;
        }
    }
}

bool copy_required(const char *source_name, int dest_dir_fd, const char *dest_relative)
{
    struct stat source_status;
    struct stat dest_status;
    if (stat(source_name, &source_status) != 0 ||
        fstatat(dest_dir_fd, dest_relative, &dest_status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !attributes_match(&source_status, &dest_status)) {
        return true;
    }
    int source_fd = open_compat(source_name, O_RDONLY);
    if (source_fd < 0) {
        return true;
    }
    int dest_fd = openat_compat(dest_dir_fd, dest_relative, O_RDONLY);
    if (dest_fd < 0) {
        close(source_fd);
        return true;
    }
    bool equal = contents_match(source_fd, dest_fd);
    close(source_fd);
    close(dest_fd);
    return !equal;
}
