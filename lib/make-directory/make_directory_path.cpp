#include "make-directory/make_directory_path.h"

#include "chdir-long/trusted_walk.h"
#include "core/diagnostics.h"
#include "fs/opening.h"
#include "make-directory/fix_dir_owner_mode.h"
#include "make-directory/make_one_directory.h"
#include "text/quote.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The message of every failure but a fix-up's.
const char cannot_create[] = "cannot create directory %s";

const mode_t set_id_bits = S_ISUID | S_ISGID;
const mode_t group_and_other_bits = 077;
const mode_t group_and_other_write = S_IWGRP | S_IWOTH;
const mode_t permission_bits = 0777;

// The attributes wanted, and what they ask beyond a plain mkdir.
struct directory_request {
    directory_attributes wanted;
    bool owner_change;
    bool special_bits; // set-id bits enforced, or the sticky bit wanted
};

bool fail(int error, const char *format, const char *dir)
{
    report_error(0, error, format, quote_text(dir));
    return false;
}

// Until its owner and mode are final, the new directory is no more open to
// others than the final one will be: nobody else may slip in while the
// owner is wrong, or while special bits are not yet in place.
mode_t creation_mode(const directory_request *request)
{
    if (request->owner_change)
        return request->wanted.mode & ~group_and_other_bits;
    if (request->special_bits)
        return request->wanted.mode & ~group_and_other_write;
    return request->wanted.mode;
}

// A mkdir under the empty process mask gave the new directory its mode
// already.
bool needs_no_fix_up(const directory_request *request)
{
    return !request->owner_change && !request->special_bits &&
           !(request->wanted.mode & request->wanted.mode_bits & permission_bits);
}

const char *permissions_message(const directory_request *request)
{
    return request->owner_change ? "cannot change owner and permissions of %s"
                                 : "cannot change permissions of %s";
}

// Sets owner and mode of the last component through `fd` (or, with `fd`
// -1, by `fix_name`). `made_mode` is existing_directory when the directory
// was there, `make_error` then the error of making it.
bool fix_up(const char *dir, int fd, const char *fix_name, const directory_request *request,
            mode_t made_mode, int make_error)
{
    if (fix_dir_owner_mode(fd, fix_name, made_mode, &request->wanted) == 0)
        return true;
    int fix_error = errno;
    if (made_mode == existing_directory && (fix_error == ENOENT || fix_error == ENOTDIR))
        return fail(make_error, cannot_create, dir);
    return fail(fix_error, permissions_message(request), dir);
}

// Opens `leaf` path-only as a directory without following a link, even
// where trailing slashes would have the kernel follow one. The descriptor,
// or -1 with errno.
int open_without_following(char *leaf)
{
    size_t kept = strlen(leaf);
    while (kept > 1 && leaf[kept - 1] == '/')
        kept--;
    char cut = leaf[kept];
    leaf[kept] = '\0';
    int fd = openat_above_stdio(AT_FDCWD, leaf, O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    int error = errno;
    leaf[kept] = cut;
    errno = error;
    return fd;
}

// Enters the directory open as `handle` when it cannot be read, and fixes
// it up there. `leaf` names it where it cannot be entered either.
// `made_mode` and `make_error` are as for fix_up.
bool fix_entered_component(char *dir, char *leaf, int handle, savewd *wd,
                           const directory_request *request, mode_t made_mode, int make_error)
{
    int entered = savewd_enter(wd, handle);
    if (entered < -1)
        return true;
    if (entered == -1 && errno != EACCES)
        return fail(make_error ? make_error : errno, cannot_create, dir);
    return fix_up(dir, -1, entered == 0 ? "." : leaf, request, made_mode, make_error);
}

// The fix-up of the directory open as `handle` (closed here): through a
// descriptor opened for reading, or in it where it cannot be read.
bool fix_through_handle(char *dir, char *leaf, int handle, savewd *wd,
                        const directory_request *request, mode_t made_mode, int make_error)
{
    const int read_flags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK;
    int fd = openat_above_stdio(handle, ".", read_flags);
    bool fixed;
    if (fd >= 0)
        fixed = fix_up(dir, fd, ".", request, made_mode, make_error);
    else if (errno == EACCES)
        fixed = fix_entered_component(dir, leaf, handle, wd, request, made_mode, make_error);
    else
        fixed = fail(make_error ? make_error : errno, cannot_create, dir);
    close(handle);
    return fixed;
}

// The fix-up of a directory just made as `leaf`. In a parent others can
// write, the name may hold another directory by now: only one of the
// effective user's, as the one made is, gets owner and mode; a link or
// anything else that is no directory is never followed.
bool fix_made_component(char *dir, char *leaf, savewd *wd, const directory_request *request,
                        mode_t made_mode)
{
    int handle = open_without_following(leaf);
    if (handle < 0)
        return fail(errno, cannot_create, dir);
    struct stat status;
    if (fstat(handle, &status) != 0) {
        int error = errno;
        close(handle);
        return fail(error, cannot_create, dir);
    }
    if (status.st_uid != geteuid()) {
        close(handle);
        report_error(0, 0, "not changing %s, as it was replaced by another file", quote_text(dir));
        return false;
    }
    return fix_through_handle(dir, leaf, handle, wd, request, made_mode, /*make_error=*/0);
}

// The fix-up of the existing directory `leaf`, which `make_error` kept from
// being made: adopted only as the rules of trusted_walk.h allow, from the
// directory `parent` the ancestors' walk reached, then opened for reading,
// or entered where it cannot be read, and given owner and mode.
bool fix_existing_component(char *dir, char *leaf, savewd *wd, const directory_request *request,
                            int make_error, const walk_spot *parent)
{
    walk_spot adopted;
    walk_refusal refusal;
    if (walk_trusted(parent, leaf, walk_adopts_last, &adopted, &refusal) != 0) {
        if (refusal.kind != not_refused) {
            spell_refusal_from(&refusal, dir, leaf - dir);
            report_walk_refusal(&refusal);
            return false;
        }
        if (errno != EACCES)
            return fail(make_error, cannot_create, dir);
        return fix_up(dir, -1, leaf, request, existing_directory, make_error);
    }
    return fix_through_handle(dir, leaf, adopted.fd, wd, request, existing_directory, make_error);
}

} // namespace

bool make_directory_path(char *dir, savewd *wd, ancestor_maker *make_ancestor, void *data,
                         dir_announcer *announce, const directory_attributes *wanted)
{
    if (dir[0] != '/' && savewd_failure_code(wd))
        return fail(savewd_failure_code(wd), cannot_create, dir);

    ancestors_walk walk = start_ancestors_walk();
    ptrdiff_t last = make_ancestor ? create_ancestors(dir, wd, make_ancestor, data, &walk) : 0;
    if (last < -1)
        return true;
    if (last == -1 && walk.refusal.kind != not_refused) {
        report_walk_refusal(&walk.refusal);
        return false;
    }
    if (last == -1)
        return fail(errno, cannot_create, dir);

    const directory_request request = {
        .wanted = *wanted,
        .owner_change = wanted->owner != (uid_t)-1 || wanted->group != (gid_t)-1,
        .special_bits = (wanted->mode_bits & set_id_bits) || (wanted->mode & S_ISVTX),
    };
    char *leaf = dir + last;
    mode_t made_mode = creation_mode(&request);
    if (make_one_directory(leaf, made_mode) == 0) {
        if (announce)
            announce(dir, data);
        if (needs_no_fix_up(&request))
            return true;
        return fix_made_component(dir, leaf, wd, &request, made_mode);
    }
    if (errno == ENOENT || errno == ENOTDIR)
        return fail(errno, cannot_create, dir);
    return fix_existing_component(dir, leaf, wd, &request, errno, &walk.reached);
}
