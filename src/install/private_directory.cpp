#include "install/private_directory.h"

#include "fs/opening.h"
#include "fs/same_entry.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

namespace
{

const char name_pattern[] = ".install.XXXXXX";
const char name_letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const int attempts = 100;
const mode_t private_mode = 0700;

// The signals whose default action ends the process.
const int held_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,
                            SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};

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

void restore_signals(const sigset_t *saved)
{
    // A mask that cannot be restored keeps the signals held until the
    // process ends; nothing else is lost.
    sigprocmask(SIG_SETMASK, saved, nullptr);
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

// Opens the directory just made, and checks that it is one that only the
// effective user can enter: another user may have put theirs in its place,
// which is then left alone. A directory of ours that cannot be opened or
// examined is removed again.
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
    if (error)
        unlinkat(dir->parent_fd, dir->name, AT_REMOVEDIR);
    else if (dir->status.st_uid != geteuid() || (dir->status.st_mode & 07777) != private_mode)
        error = EEXIST;
    if (!error)
        return 0;
    close(dir->fd);
    errno = error;
    return -1;
}

// Removes every entry inside the directory. 0, or -1 with the errno of the
// first removal that failed, else of the listing.
int empty_directory(const private_directory *dir)
{
    int stream_fd;
    DIR *stream = open_directory_at(dir->fd, ".", 0, &stream_fd);
    if (!stream)
        return -1;
    int removal_error = 0;
    errno = 0;
    while (const dirent *entry = readdir(stream)) {
        const char *name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        int flags = entry->d_type == DT_DIR ? AT_REMOVEDIR : 0;
        if (unlinkat(dir->fd, name, flags) != 0 && removal_error == 0)
            removal_error = errno;
        errno = 0;
    }
    int error = removal_error ? removal_error : errno;
    closedir(stream);
    errno = error;
    return error ? -1 : 0;
}

// Removes the directory by its name, only while the name holds it.
int remove_by_name(const private_directory *dir)
{
    struct stat found;
    if (fstatat(dir->parent_fd, dir->name, &found, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    if (!same_inode(&found, &dir->status))
        return 0;
    return unlinkat(dir->parent_fd, dir->name, AT_REMOVEDIR);
}

} // namespace

bool make_private_directory(int parent_fd, private_directory *dir)
{
    dir->parent_fd = parent_fd;
    hold_signals(&dir->saved_mask);
    if (make_fresh_directory(parent_fd, dir->name) == 0 && open_made_directory(dir) == 0)
        return true;
    int error = errno;
    restore_signals(&dir->saved_mask);
    errno = error;
    return false;
}

int remove_private_directory(private_directory *dir)
{
    // Mostly empty by now: the listing is read only when the removal says
    // something is left.
    int result = remove_by_name(dir);
    if (result != 0 && errno == ENOTEMPTY)
        result = empty_directory(dir) == 0 ? remove_by_name(dir) : -1;
    int error = errno;
    close(dir->fd);
    restore_signals(&dir->saved_mask);
    errno = error;
    return result;
}
