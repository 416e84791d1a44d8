#include "chdir-long/trusted_walk.h"

#include "core/alloc.h"
#include "core/diagnostics.h"
#include "fs/file_names.h"
#include "fs/opening.h"
#include "text/quote.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace
{

// The kernel's own limit on the links one lookup follows.
const int most_links = 40;

const int handle_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Where the walk stands. The root directory is reached by absolute names
// from AT_FDCWD, which spares opening it.
struct position {
    int fd;     // a descriptor, or AT_FDCWD
    bool owned; // fd was opened by the walk and is closed by it
    bool at_root;
    bool status_known;
    struct stat status;
    // Reached through a link of link_owner's, another user's, and not left
    // for the root since: what ".." leads to from here must be theirs too.
    bool steered;
    uid_t link_owner;
};

// One name being walked: the caller's, or a link's target, which is read
// relative to the link's directory in the outer name.
struct walk_frame {
    const char *text;
    const walk_frame *outer; // null for the caller's name and absolute targets
    size_t outer_dir_end;    // in outer->text: where the link's component starts
};

struct walk_rules {
    uid_t user;
    bool judge_every_entry;
    int links_left;
    walk_refusal *refusal;
};

int walk_frame_text(walk_rules *rules, const walk_frame *frame, const position *start,
                    bool adopt_last, position *end);

void release(position *at)
{
    if (at->owned)
        close_keeping_errno(at->fd);
    at->owned = false;
}

position root_position()
{
    return {.fd = AT_FDCWD,
            .owned = false,
            .at_root = true,
            .status_known = false,
            .status = {},
            .steered = false,
            .link_owner = 0};
}

// The directory open as `fd`, a step from `from`, whose steering it keeps.
position entered(int fd, const position *from)
{
    return {.fd = fd,
            .owned = true,
            .at_root = false,
            .status_known = false,
            .status = {},
            .steered = from->steered,
            .link_owner = from->link_owner};
}

// The status of the directory at `at`, looked at once. Null with errno.
const struct stat *position_status(position *at)
{
    if (!at->status_known) {
        int result = at->at_root          ? fstatat(AT_FDCWD, "/", &at->status, 0)
                     : at->fd == AT_FDCWD ? fstatat(AT_FDCWD, ".", &at->status, 0)
                                          : fstat(at->fd, &at->status);
        if (result != 0)
            return nullptr;
        at->status_known = true;
    }
    return &at->status;
}

// The kernel's protected links apply in these only.
bool is_sticky_for_all(const struct stat *dir)
{
    return (dir->st_mode & S_ISVTX) && (dir->st_mode & S_IWOTH);
}

// A sticky directory where someone but its owner may make a name first.
// An access ACL's entries for named users and groups, and the owning
// group's, are bounded by the group bits of the mode (its mask): where
// those lack write, no entry grants it.
bool is_sticky_shared(const struct stat *dir)
{
    return (dir->st_mode & S_ISVTX) && (dir->st_mode & (S_IWGRP | S_IWOTH));
}

// The name of frame->text up to `end`, spelled from the outermost name.
char *spell(const walk_frame *frame, size_t end)
{
    char *part = static_cast<char *>(alloc_or_die(end + 1));
    memcpy(part, frame->text, end);
    part[end] = '\0';
    if (!frame->outer)
        return part;
    char *dir = spell(frame->outer, frame->outer_dir_end);
    if (!*dir || !*part) {
        char *kept = *dir ? dir : part;
        free(*dir ? part : dir);
        return kept;
    }
    char *joined = join_names(dir, part, nullptr);
    free(dir);
    free(part);
    return joined;
}

int refuse(walk_rules *rules, walk_refusal_kind kind, const walk_frame *frame, size_t end)
{
    rules->refusal->kind = kind;
    rules->refusal->name = spell(frame, end);
    errno = EPERM;
    return -1;
}

// The component frame->text[start, start + length) as a name to look up
// from `at`, in `buffer` of NAME_MAX + 2 bytes. False with ENAMETOOLONG.
bool component_name(const position *at, const walk_frame *frame, size_t start, size_t length,
                    char *buffer)
{
    if (length > NAME_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    size_t prefix = at->at_root ? 1 : 0;
    buffer[0] = '/';
    memcpy(buffer + prefix, frame->text + start, length);
    buffer[prefix + length] = '\0';
    return true;
}

// The sticky rule for the directory `entered`, just reached from `parent`.
// 0, or -1 after a refusal or with errno.
int judge_entry(walk_rules *rules, const walk_frame *frame, size_t end, position *parent,
                position *entered)
{
    const struct stat *dir = position_status(parent);
    if (!dir)
        return -1;
    if (!is_sticky_shared(dir))
        return 0;
    uid_t sticky_owner = dir->st_uid;
    const struct stat *status = position_status(entered);
    if (!status)
        return -1;
    if (status->st_uid == rules->user || status->st_uid == sticky_owner)
        return 0;
    return refuse(rules, foreign_directory, frame, end);
}

// The target of the link open as `fd`, allocated. Null with errno.
char *read_link_target(int fd, const struct stat *link_status)
{
    size_t size = link_status->st_size > 0 ? (size_t)link_status->st_size + 1 : PATH_MAX;
    for (;;) {
        char *target = static_cast<char *>(alloc_or_die(size));
        ssize_t length = readlinkat(fd, "", target, size);
        if (length < 0) {
            release_memory(target);
            return nullptr;
        }
        if ((size_t)length < size) {
            target[length] = '\0';
            return target;
        }
        free(target);
        size *= 2;
    }
}

// Whether the kernel, following the link `name` from `at` itself, refuses it
// as a link of another user's in a sticky directory.
bool kernel_refuses_link(const position *at, const char *name)
{
    int fd = openat(at->fd, name, O_PATH | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    return errno == EACCES;
}

// Follows the link open as `link_fd`, named `name` in `at`, whose component
// spans frame->text[start, end). 0 with *next where the link leads, or -1.
int follow_link(walk_rules *rules, const walk_frame *frame, size_t start, size_t end, position *at,
                const char *name, int link_fd, const struct stat *link_status, bool adopt_last,
                position *next)
{
    if (--rules->links_left < 0) {
        errno = ELOOP;
        return -1;
    }
    uid_t owner = link_status->st_uid;
    if (owner != rules->user) {
        const struct stat *dir = position_status(at);
        if (!dir)
            return -1;
        if (is_sticky_for_all(dir) && owner != dir->st_uid && kernel_refuses_link(at, name)) {
            errno = EACCES;
            return -1;
        }
    }
    char *target = read_link_target(link_fd, link_status);
    if (!target)
        return -1;
    if (!*target) {
        free(target);
        errno = ENOENT;
        return -1;
    }
    bool absolute = target[0] == '/';
    const walk_frame inner = {
        .text = target, .outer = absolute ? nullptr : frame, .outer_dir_end = start};
    int result = walk_frame_text(rules, &inner, at, adopt_last, next);
    if (result == 0 && owner != 0 && owner != rules->user) {
        const struct stat *reached = position_status(next);
        if (!reached || reached->st_uid != owner) {
            if (reached)
                refuse(rules, foreign_link, frame, end);
            release(next);
            result = -1;
        } else {
            next->steered = true;
            next->link_owner = owner;
        }
    }
    release_memory(target);
    return result;
}

// A component that is no directory of its own: a link, followed by the
// rules, or anything else, which fails with ENOTDIR.
int step_through_non_directory(walk_rules *rules, const walk_frame *frame, size_t start, size_t end,
                               position *at, const char *name, bool adopt_last, position *next)
{
    int fd = openat(at->fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status;
    int result = -1;
    if (fstat(fd, &status) != 0)
        ;
    else if (!S_ISLNK(status.st_mode))
        errno = ENOTDIR;
    else
        result = follow_link(rules, frame, start, end, at, name, fd, &status, adopt_last, next);
    close_keeping_errno(fd);
    return result;
}

// Steps from `at` into the component frame->text[start, end). 0 with *next,
// or -1.
int step_into(walk_rules *rules, const walk_frame *frame, size_t start, size_t end, position *at,
              bool adopt_last, position *next)
{
    char name[NAME_MAX + 2];
    if (!component_name(at, frame, start, end - start, name))
        return -1;
    int fd = openat(at->fd, name, O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOTDIR)
            return -1;
        return step_through_non_directory(rules, frame, start, end, at, name, adopt_last, next);
    }
    *next = entered(fd, at);
    if ((rules->judge_every_entry || adopt_last) && judge_entry(rules, frame, end, at, next) != 0) {
        release(next);
        return -1;
    }
    return 0;
}

// Steps from `at` to its parent, the component frame->text[.., end). A
// link of another user's on the way there vouches only for that user's
// directories: the parent of one is held to the rule for the link. 0 with
// *next, or -1.
int step_up(walk_rules *rules, const walk_frame *frame, size_t end, const position *at,
            position *next)
{
    int fd = openat(at->fd, at->at_root ? "/.." : "..", handle_flags);
    if (fd < 0)
        return -1;
    *next = entered(fd, at);
    if (!at->steered)
        return 0;
    const struct stat *reached = position_status(next);
    if (reached && reached->st_uid == at->link_owner)
        return 0;
    if (reached)
        refuse(rules, above_foreign_link, frame, end);
    release(next);
    return -1;
}

bool is_component(const char *start, size_t length, const char *text)
{
    return length == strlen(text) && memcmp(start, text, length) == 0;
}

// Walks frame->text from `start`, whose descriptor stays the caller's. 0
// with *end where it leads (owning its descriptor unless it is start's own
// or the root), or -1 with nothing left open.
int walk_frame_text(walk_rules *rules, const walk_frame *frame, const position *start,
                    bool adopt_last, position *end)
{
    const char *text = frame->text;
    if (!*text) {
        errno = ENOENT;
        return -1;
    }
    position at = *start;
    at.owned = false;
    size_t offset = 0;
    if (text[0] == '/') {
        at = root_position();
        offset = strspn(text, "/");
    }
    while (text[offset]) {
        size_t length = strcspn(text + offset, "/");
        size_t after = offset + length + strspn(text + offset + length, "/");
        bool last = !text[after];
        if (is_component(text + offset, length, ".")) {
            offset = after;
            continue;
        }
        position next;
        int result;
        if (is_component(text + offset, length, ".."))
            result = step_up(rules, frame, offset + length, &at, &next);
        else
            result =
                step_into(rules, frame, offset, offset + length, &at, adopt_last && last, &next);
        if (result != 0) {
            release(&at);
            return -1;
        }
        // A target made of "." leads back to where the link is.
        bool same = !next.owned && !next.at_root && !at.at_root && next.fd == at.fd;
        if (same)
            next.owned = at.owned;
        else
            release(&at);
        at = next;
        offset = after;
    }
    *end = at;
    return 0;
}

// A directory refused in a sticky directory, on the way to a name that
// cannot be opened at all, is not reported: nothing is reached either way,
// and the answer is the ordinary failure's, as where openat2 gave it at
// once, whatever the kernel offers.
void prefer_ordinary_failure(int dir_fd, const char *name, walk_refusal *refusal)
{
    int fd = openat(dir_fd, name, handle_flags);
    if (fd >= 0) {
        close(fd);
        errno = EPERM;
        return;
    }
    int error = errno;
    free(refusal->name);
    *refusal = {.kind = not_refused, .name = nullptr};
    errno = error;
}

// A descriptor of its own for where a walk ended.
int own_descriptor(position *end)
{
    if (end->owned)
        return end->fd;
    return openat(end->fd, end->at_root ? "/" : ".", handle_flags);
}

// The message format of a refusal, with its name quoted into *quoted (a
// copy of its own); the refusal's own name is released.
const char *take_refusal(walk_refusal *refusal, const char **quoted)
{
    const char *format =
        refusal->kind == foreign_link ? "not following symbolic link %s owned by another user"
        : refusal->kind == above_foreign_link
            ? "not using directory %s reached through a symbolic link owned by another user"
            : "not using directory %s owned by another user in a sticky directory";
    *quoted = quote_file_name(refusal->name);
    free(refusal->name);
    *refusal = {.kind = not_refused, .name = nullptr};
    return format;
}

} // namespace

walk_spot working_directory_spot()
{
    return {.fd = AT_FDCWD, .status_known = false, .status = {}, .steered = false, .link_owner = 0};
}

int walk_trusted(const walk_spot *from, const char *name, int options, walk_spot *to,
                 walk_refusal *refusal)
{
    *refusal = {.kind = not_refused, .name = nullptr};
    uid_t user = geteuid();
    bool judge_every_entry = user == 0 && !(options & walk_links_only);
    walk_rules rules = {.user = user,
                        .judge_every_entry = judge_every_entry,
                        .links_left = most_links,
                        .refusal = refusal};
    bool adopt_last = options & walk_adopts_last;
    // Root's walk of one component is as cheap as the shortcut's failure.
    bool one_component = !strchr(name + strspn(name, "/"), '/');
    if (!adopt_last && !from->steered && !(rules.judge_every_entry && one_component)) {
        // Without a link on the way an ordinary failure is the answer;
        // success is, unless every directory entered is to be judged.
        int fd = openat_refusing_links(from->fd, name, handle_flags);
        if (fd == -1 && errno == ENAMETOOLONG)
            fd = open_needs_walk; // walked a component at a time
        if (fd == -1 || (fd >= 0 && !rules.judge_every_entry)) {
            fd = move_fd_above_stdio(fd);
            *to = {
                .fd = fd, .status_known = false, .status = {}, .steered = false, .link_owner = 0};
            return fd < 0 ? -1 : 0;
        }
        if (fd >= 0)
            close(fd);
    }
    const position start = {.fd = from->fd,
                            .owned = false,
                            .at_root = false,
                            .status_known = from->status_known,
                            .status = from->status,
                            .steered = from->steered,
                            .link_owner = from->link_owner};
    const walk_frame top = {.text = name, .outer = nullptr, .outer_dir_end = 0};
    position end;
    if (walk_frame_text(&rules, &top, &start, adopt_last, &end) != 0) {
        if (refusal->kind == foreign_directory && !adopt_last)
            prefer_ordinary_failure(from->fd, name, refusal);
        return -1;
    }
    int fd = move_fd_above_stdio(own_descriptor(&end));
    if (fd < 0)
        return -1;
    *to = {.fd = fd,
           .status_known = end.status_known,
           .status = end.status,
           .steered = end.steered,
           .link_owner = end.link_owner};
    return 0;
}

int open_trusted_directory(const char *name, walk_refusal *refusal)
{
    const walk_spot here = working_directory_spot();
    walk_spot reached;
    if (walk_trusted(&here, name, /*options=*/0, &reached, refusal) != 0)
        return -1;
    return reached.fd;
}

void spell_refusal_from(walk_refusal *refusal, const char *leading, size_t length)
{
    if (!refusal->name || refusal->name[0] == '/' || length == 0)
        return;
    const walk_frame outer = {.text = leading, .outer = nullptr, .outer_dir_end = 0};
    const walk_frame inner = {.text = refusal->name, .outer = &outer, .outer_dir_end = length};
    char *spelled = spell(&inner, strlen(refusal->name));
    free(refusal->name);
    refusal->name = spelled;
}

void report_walk_refusal(walk_refusal *refusal)
{
    const char *quoted;
    const char *format = take_refusal(refusal, &quoted);
    report_error(0, 0, format, quoted);
}

void report_fatal_walk_refusal(walk_refusal *refusal)
{
    const char *quoted;
    const char *format = take_refusal(refusal, &quoted);
    report_fatal(0, format, quoted);
}
