#include "install/private_directory.h"

#include "fs/opening.h"
#include "fs/same_entry.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

namespace
{

const char name_pattern[] = ".install.XXXXXX";
const char name_letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const int attempts = 100;
const mode_t private_mode = 0700;

// The signals whose default action ends the process.
const int held_signals[private_directory_signal_count] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};

// The ACLs a directory may get from its parent's default ACL: access
// entries that let others in, and a default for what is made inside.
const char *const inherited_acls[] = {"system.posix_acl_access", "system.posix_acl_default"};

// The private directories that exist, the newest first: what a signal or
// an exit removes. Written only while the signals are held.
private_directory *live_directories = nullptr;
bool exit_cleanup_registered = false;

// Holding them is a precaution: where it fails, the run goes on without.
void hold_signals(sigset_t *saved)
{
    sigset_t held;
    sigemptyset(&held);
    for (int signal : held_signals)
        sigaddset(&held, signal);
    if (sigprocmask(SIG_BLOCK, &held, saved) != 0)
        sigprocmask(SIG_SETMASK, nullptr, saved);
}

void restore_signals(const sigset_t &saved)
{
    // A mask that cannot be restored keeps the signals held until the
    // process ends; nothing else is lost.
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}

// Fills the X's of `name` with letters that another user cannot guess in
// advance.
void fill_random_letters(char *name)
{
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != sizeof bytes) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long mixed = static_cast<unsigned long>(now.tv_nsec) ^ getpid();
        for (unsigned char &byte : bytes) {
            byte = static_cast<unsigned char>(mixed);
            mixed = mixed * 6364136223846793005ul + 1442695040888963407ul;
        }
    }
    char *x = strchr(name, 'X');
    for (unsigned char byte : bytes)
        *x++ = name_letters[byte % (sizeof name_letters - 1)];
}

// Makes the directory under a fresh name. 0, or -1 with errno.
int make_fresh_directory(int parent_fd, char *name)
{
    for (int i = 0; i < attempts; ++i) {
        memcpy(name, name_pattern, sizeof name_pattern);
        fill_random_letters(name);
        if (mkdirat(parent_fd, name, private_mode) == 0)
            return 0;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Removes the directory by its name, only while the name holds it. 0 (also
// when it is no longer there), or -1 with errno; *moved tells which.
int remove_by_name(const private_directory &dir, bool *moved)
{
    struct stat found;
    *moved = false;
    if (fstatat(dir.parent_fd, dir.name, &found, AT_SYMLINK_NOFOLLOW) != 0) {
        *moved = errno == ENOENT;
        return *moved ? 0 : -1;
    }
    *moved = !same_inode(&found, &dir.status);
    return *moved ? 0 : unlinkat(dir.parent_fd, dir.name, AT_REMOVEDIR);
}

// Takes off the ACLs the directory inherited and gives it exactly
// private_mode, through its handle. 0, or -1 with errno.
int make_exactly_private(private_directory *dir)
{
    for (const char *acl : inherited_acls)
        if (fremovexattr(dir->fd, acl) != 0 && errno != ENODATA && errno != EOPNOTSUPP)
            return -1;
    if (fchmod(dir->fd, private_mode) != 0 || fstat(dir->fd, &dir->status) != 0)
        return -1;
    if ((dir->status.st_mode & 07777) != private_mode) {
        errno = EPERM;
        return -1;
    }
    return 0;
}

// Calls visit(entry, context) for each entry but "." and ".." of the
// directory open as `fd`, from its offset on, until visit returns false.
// The listing goes into a buffer on the stack: an exit after memory ran out
// lists too. 1 when every entry was visited, 0 when visit stopped, -1 with
// errno when the listing failed.
int each_entry(int fd, bool (*visit)(const dirent64 *entry, void *context), void *context)
{
    alignas(dirent64) char buffer[1024];
    for (;;) {
        ssize_t got = getdents64(fd, buffer, sizeof buffer);
        if (got <= 0)
            return got == 0 ? 1 : -1;
        for (ssize_t at = 0; at < got;) {
            const dirent64 *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            at += entry->d_reclen;
            bool dots = strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0;
            if (!dots && !visit(entry, context))
                return 0;
        }
    }
}

bool stop_at_any(const dirent64 *, void *)
{
    return false;
}

// Whether the directory `fd` holds nothing but "." and "..": 1 if so, 0 if
// not, -1 with errno when it cannot be listed. Its own offset moves; the
// removal later lists it through a handle of its own.
int holds_nothing(int fd)
{
    return each_entry(fd, stop_at_any, /*context=*/nullptr);
}

// Whether the directory opened can be the one just made: the effective
// user's, with no permission beyond private_mode (a parent's set-group-id
// bit and default ACL only ever narrow it or add that bit), and empty: 1 if
// so, 0 if not, -1 with errno when it cannot be listed. Another user's, or
// one of ours moved here with its contents, is not touched: making it
// private, and later emptying it, would change a directory that was never
// install's.
int is_the_one_made(const private_directory &dir)
{
    const struct stat &found = dir.status;
    if (found.st_uid != geteuid() || (found.st_mode & 07777 & ~(private_mode | S_ISGID)) != 0)
        return 0;
    return holds_nothing(dir.fd);
}

// Opens the directory just made and makes it one that only the effective
// user can enter: another user may have put theirs in its place, which is
// then left alone. A directory of ours that cannot be opened, examined or
// made private is removed again.
int open_made_directory(private_directory *dir)
{
    dir->fd = openat_above_stdio(dir->parent_fd, dir->name,
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir->fd < 0) {
        int error = errno;
        if (error != ELOOP && error != ENOTDIR)
            unlinkat(dir->parent_fd, dir->name, AT_REMOVEDIR);
        errno = error;
        return -1;
    }
    int error = fstat(dir->fd, &dir->status) != 0 ? errno : 0;
    int made = error ? -1 : is_the_one_made(*dir);
    if (made < 0) {
        // Removing by name is safe here: only an empty directory goes.
        error = errno;
        unlinkat(dir->parent_fd, dir->name, AT_REMOVEDIR);
    } else if (made == 0) {
        error = EEXIST;
    } else if (make_exactly_private(dir) != 0) {
        error = errno;
        bool moved;
        remove_by_name(*dir, &moved);
    }
    if (!error)
        return 0;
    close(dir->fd);
    errno = error;
    return -1;
}

// The removal of what a directory holds: its handle, and the errno of the
// first removal that failed.
struct entry_removal {
    int dir_fd;
    int error;
};

bool remove_entry(const dirent64 *entry, void *context)
{
    entry_removal *removal = static_cast<entry_removal *>(context);
    int flags = entry->d_type == DT_DIR ? AT_REMOVEDIR : 0;
    if (unlinkat(removal->dir_fd, entry->d_name, flags) != 0 && removal->error == 0)
        removal->error = errno;
    return true;
}

// Removes every entry inside the directory. 0, or -1 with the errno of the
// first removal that failed, else of the listing.
int empty_directory(const private_directory &dir)
{
    int list_fd = openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0)
        return -1;
    entry_removal removal = {.dir_fd = dir.fd, .error = 0};
    int listed = each_entry(list_fd, remove_entry, &removal);
    int error = removal.error ? removal.error : listed < 0 ? errno : 0;
    close(list_fd);
    errno = error;
    return error ? -1 : 0;
}

// Removes what is in the directory, then the directory itself. 0, or -1
// with errno; *moved tells when its name no longer holds it.
int remove_with_contents(const private_directory &dir, bool *moved)
{
    // Mostly empty by now: the listing is read only when the removal says
    // something is left. A directory moved away is emptied all the same.
    int result = remove_by_name(dir, moved);
    if (*moved) {
        empty_directory(dir);
        return 0;
    }
    if (result != 0 && errno == ENOTEMPTY)
        result = empty_directory(dir) == 0 ? remove_by_name(dir, moved) : -1;
    return result;
}

void forget(const private_directory &dir)
{
    for (private_directory **at = &live_directories; *at; at = &(*at)->outer)
        if (*at == &dir) {
            *at = dir.outer;
            return;
        }
}

// At exit, a fatal report's too: what is left of every private directory
// this process made. The signals stay as they are: the process is ending.
void remove_at_exit(void)
{
    pid_t self = getpid();
    for (private_directory *dir = live_directories; dir; dir = dir->outer) {
        if (dir->owner != self)
            continue;
        bool moved;
        remove_with_contents(*dir, &moved);
    }
    live_directories = nullptr;
}

// A terminating signal let through while a file is written in a private
// directory: the file and the directory go, then the signal takes effect
// with its default action. Only calls that are safe in a signal handler.
void remove_and_end(int signal)
{
    pid_t self = getpid();
    for (private_directory *dir = live_directories; dir; dir = dir->outer) {
        if (dir->owner != self || !dir->file_written)
            continue;
        unlinkat(dir->fd, dir->file_written, 0);
        bool moved;
        remove_by_name(*dir, &moved);
    }
    struct sigaction by_default = {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    sigaction(signal, &by_default, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(signal);
}

} // namespace

bool make_private_directory(int parent_fd, private_directory *dir)
{
    dir->parent_fd = parent_fd;
    dir->owner = getpid();
    dir->file_written = nullptr;
    hold_signals(&dir->saved_mask);
    if (!exit_cleanup_registered) {
        exit_cleanup_registered = atexit(remove_at_exit) == 0;
        if (!exit_cleanup_registered)
            errno = ENOMEM;
    }
    if (exit_cleanup_registered && make_fresh_directory(parent_fd, dir->name) == 0 &&
        open_made_directory(dir) == 0) {
        dir->outer = live_directories;
        live_directories = dir;
        return true;
    }
    int error = errno;
    restore_signals(dir->saved_mask);
    errno = error;
    return false;
}

void let_signals_through(private_directory *dir, const char *file)
{
    dir->file_written = file;
    struct sigaction catching = {};
    catching.sa_handler = remove_and_end;
    sigemptyset(&catching.sa_mask);
    for (int signal : held_signals)
        sigaddset(&catching.sa_mask, signal);
    catching.sa_flags = SA_RESTART;
    for (int i = 0; i < private_directory_signal_count; ++i) {
        // A signal the caller ignores or handles stays so.
        struct sigaction *saved = &dir->saved_actions[i];
        dir->caught[i] = sigaction(held_signals[i], nullptr, saved) == 0 &&
                         saved->sa_handler == SIG_DFL &&
                         sigaction(held_signals[i], &catching, nullptr) == 0;
    }
    restore_signals(dir->saved_mask);
}

void hold_signals_again(private_directory *dir)
{
    sigset_t mask;
    hold_signals(&mask);
    for (int i = 0; i < private_directory_signal_count; ++i)
        if (dir->caught[i])
            sigaction(held_signals[i], &dir->saved_actions[i], nullptr);
    dir->file_written = nullptr;
}

private_removal remove_private_directory(private_directory *dir)
{
    bool moved;
    int result = remove_with_contents(*dir, &moved);
    int error = errno;
    close(dir->fd);
    forget(*dir);
    restore_signals(dir->saved_mask);
    errno = error;
    if (moved)
        return private_moved_away;
    return result == 0 ? private_removed : private_not_removed;
}
