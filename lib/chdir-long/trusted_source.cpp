#include "chdir-long/trusted_source.h"

#include "core/alloc.h"
#include "core/diagnostics.h"
#include "fs/file_names.h"
#include "fs/opening.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <linux/magic.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace
{

// The kernel's own limit on the links one lookup follows.
const int most_links = 40;

// More supplementary groups than the kernel lets a process hold.
const int too_many_groups = 65537;

const int link_flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
const int directory_flags = O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

// Another user's file-system identity, held for the rest of one walk. The
// process is single-threaded, so the identity is the whole process's while
// it is held; a signal handler running meanwhile could only do less.
struct borrowed_identity {
    bool held;
    uid_t user;        // valid when held
    gid_t *own_groups; // the process's supplementary groups, to give back
    int own_count;
};

struct source_walk {
    int at;        // the directory the walk stands in: a descriptor, or AT_FDCWD
    char *text;    // what is left to walk from `at`, allocated
    size_t offset; // in text: where the next component starts
    char *spelled; // `at` as the caller's name spells it, allocated
    int links_left;
    borrowed_identity identity;
    char *borrowed_from; // the link whose owner's identity is held, as spelled
    walk_refusal *refusal;
};

// What one step of the walk came to.
enum step_result { step_failed = -1, step_on = 0, step_opened = 1 };

// The user's supplementary groups from the group database, allocated, with
// their number in *count; null when they cannot be listed.
gid_t *groups_of(const struct passwd *entry, int *count)
{
    for (int size = 16; size < too_many_groups;) {
        gid_t *groups = static_cast<gid_t *>(alloc_array_or_die(size, sizeof(gid_t)));
        int found = size;
        if (getgrouplist(entry->pw_name, entry->pw_gid, groups, &found) >= 0) {
            *count = found;
            return groups;
        }
        free(groups);
        size = found > size ? found : size * 2;
    }
    return nullptr;
}

// The process's own supplementary groups, allocated; null with errno.
gid_t *process_groups(int *count)
{
    int size = getgroups(0, nullptr);
    if (size < 0)
        return nullptr;
    gid_t *groups = static_cast<gid_t *>(alloc_array_or_die(size > 0 ? size : 1, sizeof(gid_t)));
    *count = getgroups(size, groups);
    if (*count >= 0)
        return groups;
    release_memory(groups);
    return nullptr;
}

// Whether the kernel checks files with this user and group: the two calls
// change nothing, an id of all ones being invalid, and answer the current
// ids.
bool file_system_identity_is(uid_t user, gid_t group)
{
    return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == user &&
           static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == group;
}

// Gives back the process's own identity when another's is held; errno is
// kept. Ends the process when it cannot: going on would act for that user.
void give_back_identity(borrowed_identity *identity)
{
    if (!identity->held)
        return;
    int error = errno;
    uid_t user = geteuid();
    gid_t group = getegid();
    setfsuid(user);
    setfsgid(group);
    if (setgroups(static_cast<size_t>(identity->own_count), identity->own_groups) != 0)
        report_fatal(errno, "cannot restore the supplementary groups");
    if (!file_system_identity_is(user, group))
        report_fatal(0, "cannot restore the file-system identity");
    free(identity->own_groups);
    *identity = {.held = false, .user = 0, .own_groups = nullptr, .own_count = 0};
    errno = error;
}

// Takes the file-system identity of `user`, with the groups the user and
// group databases give them. 0, or -1 with nothing changed when the user
// is unknown or the identity cannot be taken.
int borrow_identity(uid_t user, borrowed_identity *identity)
{
    const struct passwd *entry = getpwuid(user);
    if (!entry)
        return -1;
    gid_t group = entry->pw_gid;
    int count;
    gid_t *groups = groups_of(entry, &count);
    if (!groups)
        return -1;
    int own_count;
    gid_t *own_groups = process_groups(&own_count);
    bool grouped = own_groups && setgroups(static_cast<size_t>(count), groups) == 0;
    free(groups);
    if (!grouped) {
        release_memory(own_groups);
        return -1;
    }
    *identity = {.held = true, .user = user, .own_groups = own_groups, .own_count = own_count};
    setfsgid(group);
    setfsuid(user);
    if (file_system_identity_is(user, group))
        return 0;
    give_back_identity(identity);
    return -1;
}

int refuse(source_walk *walk, const char *spelled_link)
{
    walk->refusal->kind = foreign_link;
    walk->refusal->name = strdup_or_die(spelled_link);
    errno = EPERM;
    return step_failed;
}

// A lookup or open failed. Under a borrowed identity a permission refused
// is the other user's: the walk refuses their link.
int fail(source_walk *walk)
{
    if (walk->identity.held && errno == EACCES)
        return refuse(walk, walk->borrowed_from);
    return step_failed;
}

// Stands in the directory open as `fd`, reached by `component`.
void stand_in(source_walk *walk, int fd, const char *component)
{
    if (walk->at != AT_FDCWD)
        close(walk->at);
    walk->at = fd;
    char *spelled =
        component[0] == '/' ? strdup_or_die("/") : join_names(walk->spelled, component, nullptr);
    free(walk->spelled);
    walk->spelled = spelled;
}

// Whether the kernel, following the link `name` in the walk's directory
// itself, refuses it as a link of another user's than `owner`'s follower
// in a world-writable sticky directory.
bool kernel_refuses_link(const source_walk *walk, const char *name, uid_t owner)
{
    struct stat dir;
    int examined = walk->at == AT_FDCWD ? stat(".", &dir) : fstat(walk->at, &dir);
    if (examined != 0 || !(dir.st_mode & S_ISVTX) || !(dir.st_mode & S_IWOTH) ||
        dir.st_uid == owner)
        return false;
    int fd = openat(walk->at, name, O_PATH | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    return errno == EACCES;
}

// Judges the link `name` of `owner`: the follower's own and root's are
// followed; another user's brings that user's identity for the rest of the
// walk, unless one is held already. step_on, or step_failed.
int judge_link_owner(source_walk *walk, const char *name, uid_t owner)
{
    // Only root walks: any other user opens as an ordinary open does.
    uid_t follower = walk->identity.held ? walk->identity.user : 0;
    if (owner == follower)
        return step_on;
    if (kernel_refuses_link(walk, name, owner)) {
        errno = EACCES;
        return fail(walk);
    }
    if (owner == 0)
        return step_on;
    char *spelled = join_names(walk->spelled, name, nullptr);
    if (walk->identity.held || borrow_identity(owner, &walk->identity) != 0) {
        refuse(walk, spelled);
        free(spelled);
        return step_failed;
    }
    walk->borrowed_from = spelled;
    return step_on;
}

// Puts the target of the link open as `link_fd`, whose component ends at
// walk->text[end], in the link's place. step_on, or step_failed with errno.
int put_target_in_place(source_walk *walk, int link_fd, size_t end)
{
    char *target = static_cast<char *>(alloc_or_die(PATH_MAX + 1));
    ssize_t length = readlinkat(link_fd, "", target, PATH_MAX + 1);
    if (length <= 0 || length > PATH_MAX) {
        if (length >= 0)
            errno = length ? ENAMETOOLONG : ENOENT;
        release_memory(target);
        return step_failed;
    }
    const char *tail = walk->text + end;
    size_t tail_length = strlen(tail);
    char *text = static_cast<char *>(alloc_or_die((size_t)length + tail_length + 1));
    memcpy(text, target, (size_t)length);
    memcpy(text + length, tail, tail_length + 1);
    free(target);
    free(walk->text);
    walk->text = text;
    walk->offset = 0;
    return step_on;
}

// Enters the directory open as `fd` by `name`, the component that ends the
// walk's text before `after`; when nothing follows (a name ending in a
// slash), opens it with `flags` into *opened.
int enter(source_walk *walk, int fd, const char *name, size_t after, int flags, int *opened)
{
    stand_in(walk, fd, name);
    walk->offset = after;
    if (walk->text[after])
        return step_on;
    *opened = openat(walk->at, ".", flags | O_CLOEXEC);
    return *opened >= 0 ? step_opened : fail(walk);
}

// A link of the process file system, where the kernel's own links lead to
// open files that no name reaches: the kernel follows it, with the
// identity the walk holds.
int follow_by_kernel(source_walk *walk, const char *name, size_t after, bool last, int flags,
                     int *opened)
{
    if (last) {
        *opened = openat(walk->at, name, flags | O_CLOEXEC);
        return *opened >= 0 ? step_opened : fail(walk);
    }
    int fd = openat(walk->at, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(walk);
    return enter(walk, fd, name, after, flags, opened);
}

bool on_process_file_system(int fd)
{
    struct statfs file_system;
    return fstatfs(fd, &file_system) == 0 && file_system.f_type == PROC_SUPER_MAGIC;
}

// What is left after a link's target was put in its place opens at once
// when no further link is on its way: a link of root's to a file, say,
// costs no walk of the target. step_on when the walk must look, as it
// must for a target and a rest too long together for one call.
int open_rest_without_links(source_walk *walk, int flags, int *opened)
{
    *opened = openat_refusing_links(walk->at, walk->text, flags);
    if (*opened >= 0)
        return step_opened;
    return *opened == open_needs_walk || errno == ENAMETOOLONG ? step_on : fail(walk);
}

// The component `name`, ending at walk->text[end] with the next one at
// `after`, is no directory, or no file to open when `last`: a link, judged
// and followed, or else the error of an ordinary open.
int step_through_link(source_walk *walk, const char *name, size_t end, size_t after, bool last,
                      int flags, int *opened)
{
    int link_fd = openat(walk->at, name, link_flags);
    if (link_fd < 0)
        return fail(walk);
    struct stat status;
    int result = step_failed;
    if (fstat(link_fd, &status) != 0)
        ;
    else if (!S_ISLNK(status.st_mode))
        errno = last ? ELOOP : ENOTDIR;
    else if (--walk->links_left < 0)
        errno = ELOOP;
    else if (judge_link_owner(walk, name, status.st_uid) != step_on)
        ;
    else if (on_process_file_system(link_fd))
        result = follow_by_kernel(walk, name, after, last, flags, opened);
    else
        result = put_target_in_place(walk, link_fd, end);
    close_keeping_errno(link_fd);
    return result == step_on ? open_rest_without_links(walk, flags, opened) : result;
}

// Starts again from the root directory for an absolute text.
int enter_root(source_walk *walk)
{
    int fd = open("/", directory_flags);
    if (fd < 0)
        return fail(walk);
    stand_in(walk, fd, "/");
    walk->offset += strspn(walk->text + walk->offset, "/");
    return step_on;
}

// One component of the text: entered as a directory, opened as the file,
// or followed as a link.
int step(source_walk *walk, int flags, int *opened)
{
    const char *text = walk->text;
    if (text[walk->offset] == '/' && enter_root(walk) != step_on)
        return step_failed;
    size_t start = walk->offset;
    size_t end = start + strcspn(text + start, "/");
    size_t after = end + strspn(text + end, "/");
    if (end - start > NAME_MAX) {
        errno = ENAMETOOLONG;
        return step_failed;
    }
    char name[NAME_MAX + 1];
    memcpy(name, text + start, end - start);
    name[end - start] = '\0';
    // An empty component ends a text of slashes alone, which names the root
    // (an empty text fails as the ordinary open does).
    if (!name[0] && start > 0)
        strcpy(name, ".");
    bool last = !text[after] && after == end;
    if (last) {
        *opened = openat(walk->at, name, flags | O_NOFOLLOW | O_CLOEXEC);
        if (*opened >= 0)
            return step_opened;
        if (errno != ELOOP)
            return fail(walk);
    } else {
        int fd = openat(walk->at, name, directory_flags);
        if (fd >= 0)
            return enter(walk, fd, name, after, flags, opened);
        if (errno != ENOTDIR)
            return fail(walk);
    }
    return step_through_link(walk, name, end, after, last, flags, opened);
}

} // namespace

int open_trusted_source(const char *name, int flags, walk_refusal *refusal)
{
    *refusal = {.kind = not_refused, .name = nullptr};
    int fd = openat_refusing_links(AT_FDCWD, name, flags);
    if (fd != open_needs_walk)
        return move_fd_above_stdio(fd);
    if (geteuid() != 0)
        return open_above_stdio(name, flags | O_CLOEXEC);
    source_walk walk = {
        .at = AT_FDCWD,
        .text = strdup_or_die(name),
        .offset = 0,
        .spelled = strdup_or_die(""),
        .links_left = most_links,
        .identity = {.held = false, .user = 0, .own_groups = nullptr, .own_count = 0},
        .borrowed_from = nullptr,
        .refusal = refusal};
    int result;
    do
        result = step(&walk, flags, &fd);
    while (result == step_on);
    give_back_identity(&walk.identity);
    if (walk.at != AT_FDCWD)
        close_keeping_errno(walk.at);
    release_memory(walk.text);
    release_memory(walk.spelled);
    release_memory(walk.borrowed_from);
    return result == step_opened ? move_fd_above_stdio(fd) : -1;
}
