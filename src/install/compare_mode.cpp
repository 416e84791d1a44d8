#include "install/compare_mode.h"

#include "chdir-long/trusted_source.h"
#include "fs/full_io.h"
#include "fs/opening.h"
#include "fs/same_entry.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Large blocks: the comparison costs two reads per block, and files that
// match are read to their end.
const ptrdiff_t compare_block_size = 128 * 1024;

// Kept for the whole run so that comparing never allocates.
char source_block[compare_block_size];
char dest_block[compare_block_size];

// A regular file that installing as it is would give no special bit.
bool is_plain_regular_file(const struct stat &status)
{
    return S_ISREG(status.st_mode) && (status.st_mode & special_mode_bits) == 0;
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
bool attributes_match(const struct stat &source, const struct stat &dest,
                      const install_settings &settings)
{
    return is_plain_regular_file(source) && is_plain_regular_file(dest) &&
           source.st_size == dest.st_size && (dest.st_mode & 07777) == settings.installed_mode &&
           id_matches<uid_t>(dest.st_uid, settings.wanted_uid, getuid) &&
           id_matches<gid_t>(dest.st_gid, settings.wanted_gid, getgid);
}

// The answer is the one a comparison in blocks of this size gives: the
// destination is read as far as such blocks reach past the source's end.
const ptrdiff_t answer_block_size = 4096;

// Reads up to `length` bytes of `fd` into `block`: the count, or -1 when
// the read failed (a short block at end of file is not a failure).
ptrdiff_t read_block(int fd, char *block, ptrdiff_t length)
{
    ptrdiff_t got = read_fully(fd, block, length);
    if (got < length && errno != 0) {
        return -1;
    }
    return got;
}

// How much of the destination answers a source block of `source_length`.
ptrdiff_t dest_length_for(ptrdiff_t source_length)
{
    ptrdiff_t rounded = (source_length + answer_block_size - 1) / answer_block_size;
    return rounded * answer_block_size;
}

// Whether the open destination is still the file examined by name: any
// change (another file put there, or this one changed) calls for a copy.
bool unchanged_since(const struct stat &examined, const struct stat &now)
{
    return same_inode(&now, &examined) && now.st_mode == examined.st_mode &&
           now.st_uid == examined.st_uid && now.st_gid == examined.st_gid &&
           now.st_size == examined.st_size && now.st_mtim.tv_sec == examined.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == examined.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == examined.st_ctim.tv_sec &&
           now.st_ctim.tv_nsec == examined.st_ctim.tv_nsec;
}

// Opens the destination examined as *examined for reading: never through a
// symbolic link, never waiting for a writer should a FIFO have taken the
// name, and only when the open file is still the one examined. The
// descriptor, or -1.
int open_examined_destination(int dest_dir_fd, const char *dest_relative,
                              const struct stat &examined)
{
    int fd = openat_compat(dest_dir_fd, dest_relative,
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat now;
    if (fstat(fd, &now) != 0 || !unchanged_since(examined, now)) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool contents_match(int source_fd, int dest_fd)
{
    for (;;) {
        ptrdiff_t source_length = read_block(source_fd, source_block, compare_block_size);
        // An unreadable source is never taken as equal: the copy that
        // follows reports the error.
        if (source_length < 0) {
            return false;
        }
        if (source_length == 0) {
            return true;
        }
        ptrdiff_t dest_length = read_block(dest_fd, dest_block, dest_length_for(source_length));
        if (dest_length != source_length ||
            memcmp(source_block, dest_block, static_cast<size_t>(source_length)) != 0) {
            return false;
        }
    }
}

bool copy_required(const char *source_name, int dest_dir_fd, const char *dest_relative,
                   const install_settings &settings, struct stat *dest_status)
{
    struct stat source_status;
    if (stat(source_name, &source_status) != 0 ||
        fstatat(dest_dir_fd, dest_relative, dest_status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !attributes_match(source_status, *dest_status, settings)) {
        return true;
    }
    // A source another user's link may not show is not compared either:
    // the copy that follows refuses it.
    walk_refusal refusal;
    int source_fd = open_trusted_source(source_name, O_RDONLY, &refusal);
    if (source_fd < 0) {
        free(refusal.name);
        return true;
    }
    int dest_fd = open_examined_destination(dest_dir_fd, dest_relative, *dest_status);
    if (dest_fd < 0) {
        close(source_fd);
        return true;
    }
    bool equal = contents_match(source_fd, dest_fd);
    close(source_fd);
    close(dest_fd);
    return !equal;
}

bool copy_required(const char *source_name, int dest_dir_fd, const char *dest_relative,
                   const install_settings &settings)
{
    struct stat dest_status;
    return copy_required(source_name, dest_dir_fd, dest_relative, settings, &dest_status);
}
