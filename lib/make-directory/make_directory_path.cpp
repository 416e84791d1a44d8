#include "make-directory/make_directory_path.h"

#include "core/diagnostics.h"
#include "make-directory/fix_dir_owner_mode.h"
#include "make-directory/make_one_directory.h"
#include "text/quote.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const char cannot_create[] = "cannot create directory %s";
const char cannot_change_permissions[] = "cannot change permissions of %s";
const char cannot_change_owner_and_permissions[] = "cannot change owner and permissions of %s";

const mode_t set_id_bits = S_ISUID | S_ISGID;
const mode_t group_and_other_bits = 077;
const mode_t group_and_other_write = S_IWGRP | S_IWOTH;
const mode_t permission_bits = 0777;

// What the request asks beyond a plain mkdir.
struct directory_request {
    mode_t mode;
    mode_t mode_bits;
    uid_t owner;
    gid_t group;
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
        return request->mode & ~group_and_other_bits;
    if (request->special_bits)
        return request->mode & ~group_and_other_write;
    return request->mode;
}

// A mkdir under the empty process mask gave the new directory its mode
// already.
bool needs_no_fix_up(const directory_request *request)
{
    return !request->owner_change && !request->special_bits &&
           !(request->mode & request->mode_bits & permission_bits);
}

const char *permissions_message(const directory_request *request)
{
    return request->owner_change ? cannot_change_owner_and_permissions : cannot_change_permissions;
}

// The final fix-up: opens or enters the last component `leaf`,
// then sets owner and mode. `made_mode` is existing_directory when the
// directory was there, `make_error` then the error of making it.
bool fix_last_component(char *dir, char *leaf, savewd *wd, const directory_request *request,
                        mode_t made_mode, int make_error)
{
    int options = wd_keep_dir_if_opened;
    if (made_mode != existing_directory)
        options |= wd_open_no_follow;
    open_outcome outcome;
    int entered = savewd_chdir(wd, leaf, options, &outcome);
    if (entered < -1)
        return true;
    const char *fix_name = ".";
    if (entered == -1) {
        if (errno != EACCES) {
            int error = make_error ? make_error : errno;
            if (outcome.fd >= 0)
                close(outcome.fd);
            return fail(error, cannot_create, dir);
        }
        fix_name = leaf;
    }
    if (fix_dir_owner_mode(outcome.fd, fix_name, made_mode, request->owner, request->group,
                           request->mode, request->mode_bits) == 0)
        return true;
    int fix_error = errno;
    if (made_mode == existing_directory && (fix_error == ENOENT || fix_error == ENOTDIR))
        return fail(make_error, cannot_create, dir);
    return fail(fix_error, permissions_message(request), dir);
}

} // namespace

bool make_directory_path(char *dir, savewd *wd, ancestor_maker *make_ancestor, void *data,
                         mode_t mode, dir_announcer *announce, mode_t mode_bits, uid_t owner,
                         gid_t group)
{
    if (dir[0] != '/' && savewd_failure_code(wd))
        return fail(savewd_failure_code(wd), cannot_create, dir);

    ptrdiff_t last = make_ancestor ? create_ancestors(dir, wd, make_ancestor, data) : 0;
    if (last < -1)
        return true;
    if (last == -1)
        return fail(errno, cannot_create, dir);

    const directory_request request = {
        .mode = mode,
        .mode_bits = mode_bits,
        .owner = owner,
        .group = group,
        .owner_change = owner != (uid_t)-1 || group != (gid_t)-1,
        .special_bits = (mode_bits & set_id_bits) || (mode & S_ISVTX),
    };
    char *leaf = dir + last;
    mode_t made_mode = creation_mode(&request);
    if (make_one_directory(leaf, made_mode) == 0) {
        if (announce)
            announce(dir, data);
        if (needs_no_fix_up(&request))
            return true;
        return fix_last_component(dir, leaf, wd, &request, made_mode, /*make_error=*/0);
    }
    if (errno == ENOENT || errno == ENOTDIR)
        return fail(errno, cannot_create, dir);
    return fix_last_component(dir, leaf, wd, &request, existing_directory, errno);
}
